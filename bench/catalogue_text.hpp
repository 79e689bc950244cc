#pragma once
// The config.ini of a large catalogue, shared by the benchmarks that read one.
#include <cstdio>
#include <string>

#include "config/header.hpp"

namespace bench {

// A number with six digits, for names that sort as they are made.
inline std::string number(int i) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%06d", i);
    return buffer;
}

// The header and `books` books (one in ten a web address, one in five with a Chinese name), CR LF
// line ends. With `look_and_schedules`, also the four look lines and a schedule line for one book in
// a hundred.
inline std::string catalogue_config(int books, bool look_and_schedules) {
    std::string text = config::data_on_disk();
    if (look_and_schedules) {
        text += "SetBackground>{\"C:/Users/me/Pictures/wallpaper.png\"}\r\n";
        text += "SetBackgroundColor>{\"#202020\"}\r\nSetToolBarColor>{\"#ffb60a\"}\r\nSetMainOptionsColor>{\"#ffffff\"}\r\n";
    }
    for (int i = 0; i < books; ++i) {
        std::string n = number(i);
        std::string name = (i % 5 == 0 ? "書籍 " : "Book ") + n;
        std::string value = i % 10 == 3 ? "url=https://example.com/library/" + n
                                        : "C:\\Program Files\\Vendor " + n + "\\bin\\app" + n + ".exe";
        text += "Add>{" + name + "}~{" + value + "}\r\n";
        if (look_and_schedules && i % 100 == 7) text += "AutoOpen>[" + name + "]~[FORMAT-A=Week:3Hour:9Min:30]\r\n";
    }
    return text;
}

} // namespace bench
