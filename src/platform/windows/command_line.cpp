// Command lines by the rules CommandLineToArgvW reads them with.
#include "platform/windows/command_line.hpp"

namespace platform::windows {

std::wstring quote_argument(std::wstring_view word) {
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(word);
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote: there they are doubled, and the quote escaped.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Before the closing quote, too.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::optional<std::wstring> quote_program(std::wstring_view program) {
    if (program.find(L'"') != std::wstring_view::npos) return std::nullopt;
    return L"\"" + std::wstring(program) + L"\"";
}

std::optional<std::wstring> command_line(std::wstring_view program, const std::vector<std::wstring>& arguments) {
    std::optional<std::wstring> line = quote_program(program);
    if (!line) return std::nullopt;
    for (const std::wstring& word : arguments) *line += L" " + quote_argument(word);
    return line;
}

bool batch_path_is_safe(std::wstring_view path) {
    for (wchar_t c : path)
        if (c == L'%' || c == L'"' || c < 0x20) return false;
    return !path.empty();
}

std::wstring batch_arguments(std::wstring_view path) { return L"/d /v:off /s /c \"\"" + std::wstring(path) + L"\"\""; }

} // namespace platform::windows
