#pragma once
// The header template `data`: the 16 comment lines every config.ini the program creates begins
// with, and that config_updater puts in front of the other lines.
#include <string>
#include <string_view>

namespace config {

// Each line ends with "\n" here; on disk every line end is CR LF (data_on_disk()).
extern const std::string_view data;

std::string data_on_disk();

} // namespace config
