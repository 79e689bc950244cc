#pragma once
// Sets (or, with no value, unsets) an environment variable for the life of the object and puts the
// old state back.
#include <cstdlib>
#include <optional>
#include <string>

namespace testing_support {

namespace detail {
// The C runtime's own calls: mingw's has _putenv_s (an empty value removes the variable) in place of
// setenv and unsetenv.
inline void set_env(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    ::_putenv_s(name, value ? value->c_str() : "");
#else
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
#endif
}
} // namespace detail

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        detail::set_env(name, value);
    }
    ~ScopedEnv() {
        detail::set_env(name_, old_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace testing_support
