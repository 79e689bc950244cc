// The process's entry on Linux: the words of the command line are bytes, taken as they are.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/entry.hpp"

namespace {

// The heap the start uses before its window shows (Tcl's and Tk's tables, the fonts' glyph tables,
// the pictures' photos): about 6.6 MiB in use at the first map.
constexpr std::size_t start_heap_blocks = 6;
constexpr std::size_t start_heap_block = std::size_t(1) << 20;

// Has the kernel map the first pages of the heap in one call each, instead of one page fault at each
// page's first touch. On a virtual machine a page fault is costly (about 10 us each where this was
// measured, against about 1 us a page for the same pages mapped in one call); from `main` to the
// window's first showing the start took about 2,000 of them, and takes about 600 with these pages
// mapped ahead. The blocks are taken from the heap's top and given back at once: they stay with the
// heap (below the trim threshold) for the allocations that follow. A kernel older than Linux 5.14
// refuses the call, and the pages fault in as before.
void map_start_heap() {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::array<void*, start_heap_blocks> blocks{};
    for (void*& block : blocks) {
        block = std::malloc(start_heap_block);
        if (!block) continue;
        std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(block) + page - 1) / page * page;
        std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + start_heap_block) / page * page;
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    }
    for (void* block : blocks) std::free(block);
}

} // namespace

int main(int argc, char** argv) {
    // Freed memory stays with the process for its next allocations, up to a bound. By default the C
    // library gives every block of 128 KiB or more pages of its own and hands them back when the block
    // is freed: each such block then costs a page fault for each of its pages again, and the start
    // (Tk's tables, the pictures and their photos, the fonts' glyph tables) makes many of them.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
    map_start_heap();
    return platform::program_main(std::vector<std::string>(argv + 1, argv + argc));
}
