// The process's entry on Windows: wmain (linked with -municode), whose words come from the system's
// UTF-16 command line and go on as UTF-8. The status is returned explicitly: a wmain that ran off its
// end crashed under wine.
#include <string>
#include <vector>

#include "platform/entry.hpp"
#include "platform/windows/wide.hpp"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    args.reserve(argc > 1 ? static_cast<size_t>(argc - 1) : 0);
    for (int i = 1; i < argc; ++i) args.push_back(platform::windows::from_wide(argv[i]));
    int status = platform::program_main(args);
    return status;
}
