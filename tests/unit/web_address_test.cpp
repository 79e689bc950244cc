// What a book's web address becomes before it is opened, on every system.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/launcher.hpp"

TEST(WebAddress, HttpsIsAddedWhereTheSchemeIsMissing) {
    const std::pair<std::string, std::string> cases[] = {
        {"www.example.com", "https://www.example.com"},
        {"example.com/a?b=c#d", "https://example.com/a?b=c#d"},
        {"localhost:8080", "https://localhost:8080"}, // a port is no scheme
        {"localhost:8080/x", "https://localhost:8080/x"},
        {"http://example.com", "http://example.com"},
        {"HTTPS://example.com", "HTTPS://example.com"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"file:///tmp/a.txt", "file:///tmp/a.txt"},
        {"svn+ssh://host/repo", "svn+ssh://host/repo"},
        {"1http://x", "https://1http://x"}, // a scheme begins with a letter
        {"書.example/x", "https://書.example/x"},
        {"", ""}, // passed on as it is
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(platform::with_default_scheme(given), expected) << given;
}
