#pragma once
// The names the file layer gives its temporaries, shared by both sides of platform/files.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::files {

// "'path'", and " -> 'target'" after it when the links of `path` lead to another path.
std::string shown_path(const std::string& path, const std::string& target);

// The start of the temporaries' names for writes of the file `target`: ".{name}.tmp-" (`separators`
// are the characters that end a folder name in a path).
std::string temporary_prefix(const std::string& target, std::string_view separators);
// A fresh temporary path beside `target` for the writing process `pid`: ".{name}.tmp-{pid}-{n}".
std::string temporary_name(const std::string& target, std::string_view separators, std::uint32_t pid);
// The writing process's id when `name` is exactly a temporary name of the given prefix.
std::optional<std::uint32_t> writer_of(std::string_view name, std::string_view prefix);

} // namespace platform::files
