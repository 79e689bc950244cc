// vellumry: the program's main function, called by the system's entry (platform/entry.hpp) with the
// command line as UTF-8. Everything happens in run_process; this only turns what escapes it into an
// exit status.
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/log.hpp"
#include "platform/entry.hpp"
#include "shell/startup.hpp"

int platform::program_main(const std::vector<std::string>& args) {
    core::install_terminate_handler();
    try {
        return shell::run_process(args);
    } catch (const core::ExitRequest& request) {
        return request.status;
    } catch (...) {
        core::log::err(core::traceback(std::current_exception()));
        return 1;
    }
}
