// The single-instance lock file's name, formed from the executable's path on every system.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "shell/lock_name.hpp"

TEST(LockFile, NameIsFormedFromTheExecutablePath) {
    const std::pair<std::string, std::string> cases[] = {
        {"D:\\Apps\\launcher.exe", "D-Apps-launcher-.lock"},
        {"C:\\Program Files\\Vellumry\\vellumry.exe", "C-Program Files-Vellumry-vellumry-.lock"},
        {"/opt/vellumry/vellumry", "-opt-vellumry-vellumry-.lock"},
        {"/home/a.b/vellumry", "-home-a.b-vellumry-.lock"},       // a dot in a folder is no extension
        {"/opt/v/vellumry.bin.old", "-opt-v-vellumry.bin-.lock"}, // only the last extension goes
        {"/opt/v/.vellumry", "-opt-v-.vellumry-.lock"},           // a leading dot is no extension
        {"/srv/C:/x.exe", "-srv-C-x-.lock"},
    };
    for (const auto& [exe, name] : cases) EXPECT_EQ(shell::lock_file_name(exe), name) << exe;
}
