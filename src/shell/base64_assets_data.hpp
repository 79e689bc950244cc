#pragma once
// The "assets" folder and its packed form "build/assets_info.json": one JSON object mapping each
// asset's file name to the base64 text of its bytes.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace shell {

// Recreates "assets" (relative to the working directory) from "build/assets_info.json". Returns
// false, after its message, when there is no JSON file (nothing was written); raises on any other
// failure (files written before it stay).
bool auto_extract();
// Packs every file under "assets" into "build/assets_info.json" (the folder "build" must exist).
void auto_convert();

// The same two operations on explicit paths.
bool extract_assets(const std::filesystem::path& json_file, const std::filesystem::path& assets_dir);
void convert_assets(const std::filesystem::path& assets_dir, const std::filesystem::path& json_file);

// The packed file's text for the members in their order, byte for byte as the packer writes it.
std::string assets_json_text(const std::vector<std::pair<std::string, std::string>>& members);

} // namespace shell
