/*
 * Judges paths by their text alone, without touching the file system. on_network_share builds on
 * drive_part and adds the GVfs mount form.
 */
#include "walkers/folder_text.hpp"

#include <cctype>

#include "core/text.hpp"

namespace walkers {
namespace {

bool separator(char c) { return c == '/' || c == '\\'; }

} // namespace

std::string display_form(std::string_view folder) {
    std::string text = core::is_valid_utf8(folder) ? std::string(folder) : core::decode_utf8_lenient(folder);
    // Exactly 30 characters stay as they are; 31 become 27 plus three dots, again 30.
    if (core::count_code_points(text) <= 30) return text;
    return core::first_code_points(text, 27) + "...";
}

std::string drive_part(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return std::string(path.substr(0, 2));
    // Two separators, a server name, a separator and a share name.
    if (path.size() < 3 || !separator(path[0]) || !separator(path[1]) || separator(path[2])) return {};
    // For //srv/share/dir, server_end stops at 5 and share_end at 11, which returns //srv/share.
    size_t server_end = 2;
    while (server_end < path.size() && !separator(path[server_end])) ++server_end;
    // A server with no share after it, such as //srv, is not a drive part.
    if (server_end == path.size()) return {};
    size_t share_end = server_end + 1;
    while (share_end < path.size() && !separator(path[share_end])) ++share_end;
    // An empty share name, as in //srv//x, is refused.
    if (share_end == server_end + 1) return {};
    return std::string(path.substr(0, share_end));
}

bool on_network_share(std::string_view path) {
    std::string drive = drive_part(path);
    if (!drive.empty() && drive.back() != ':') return true;
    // /run/user/<uid>/gvfs/smb-share:server=...,share=...
    constexpr std::string_view run_user = "/run/user/";
    if (!core::starts_with(path, run_user)) return false;
    size_t i = run_user.size();
    size_t digits = i;
    while (digits < path.size() && std::isdigit(static_cast<unsigned char>(path[digits]))) ++digits;
    // At least one digit is needed, so /run/user//gvfs is refused.
    if (digits == i) return false;
    return core::starts_with(path.substr(digits), "/gvfs/smb-share:");
}

} // namespace walkers
