// The process's entry on Linux: the words of the command line are bytes, taken as they are.
#include <string>
#include <vector>

#include "platform/entry.hpp"

int main(int argc, char** argv) { return platform::program_main(std::vector<std::string>(argv + 1, argv + argc)); }
