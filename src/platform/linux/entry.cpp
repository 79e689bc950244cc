// The process's entry on Linux: the words of the command line are bytes, taken as they are.
#include <malloc.h>

#include <string>
#include <vector>

#include "platform/entry.hpp"

int main(int argc, char** argv) {
    // Freed memory stays with the process for its next allocations, up to a bound. By default the C
    // library gives every block of 128 KiB or more pages of its own and hands them back when the block
    // is freed: each such block then costs a page fault for each of its pages again, and the start
    // (Tk's tables, the pictures and their photos, the fonts' glyph tables) makes many of them.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    return platform::program_main(std::vector<std::string>(argv + 1, argv + argc));
}
