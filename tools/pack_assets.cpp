// Build step: packs the assets folder into build/assets_info.json with the program's own writer.
#include <iostream>

#include "core/error.hpp"
#include "shell/base64_assets_data.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: vellumry_pack_assets <assets folder> <json file>\n";
        return 2;
    }
    try {
        shell::convert_assets(argv[1], argv[2]);
        return 0;
    } catch (...) {
        std::cerr << core::traceback(std::current_exception()) << "\n";
        return 1;
    }
}
