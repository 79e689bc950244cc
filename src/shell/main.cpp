// vellumry: the program's entry. Everything happens in run_process; this only turns what escapes it
// into an exit status.
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "shell/startup.hpp"

int main(int argc, char** argv) {
    core::install_terminate_handler();
    try {
        return shell::run_process(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const core::ExitRequest& request) {
        return request.status;
    } catch (...) {
        core::log::err(core::traceback(std::current_exception()));
        return 1;
    }
}
