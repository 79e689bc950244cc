#pragma once
// What the Windows tests of folder walking and copying make and look at on disk, through the `\\?\`
// form so that trees deeper than MAX_PATH are made, read and removed like any other.
#include <windows.h>

#include <string>
#include <vector>

namespace windows_testing {

// A new folder of its own in the user's temporary folder, removed with everything in it at the end.
class TreeFolder {
public:
    TreeFolder();
    ~TreeFolder();
    TreeFolder(const TreeFolder&) = delete;
    TreeFolder& operator=(const TreeFolder&) = delete;
    // Its path as the user sees it (UTF-8, backslashes, no `\\?\`).
    const std::string& str() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

void make_folder(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// The content, or "<missing>" when nothing can be read there.
std::string read_file(const std::string& path);
// INVALID_FILE_ATTRIBUTES when nothing is there.
DWORD attributes_of(const std::string& path);
void set_attributes(const std::string& path, DWORD attributes);
// Every name in the folder, hidden ones too, sorted.
std::vector<std::string> names_in(const std::string& folder);
// Removes `path` and what lies in it; a link is removed, never followed.
void remove_tree(const std::string& path);
// The volume serial and file index of what `path` names (links followed), and its number of names.
struct Identity {
    DWORD volume = 0;
    ULONGLONG index = 0;
    DWORD links = 0;
    bool operator==(const Identity& other) const { return volume == other.volume && index == other.index; }
};
Identity identity_of(const std::string& path);

// The links a test can make here: a symbolic link or a junction through Windows' own calls where the
// system makes them, else (under wine, whose calls make neither) a link of the host made by its own
// `ln`, which wine shows as a reparse point when it leads to a folder and as the file itself when it
// leads to a file.
enum class LinkKind { none, symbolic_link, junction, host_link };
const char* describe(LinkKind kind);
LinkKind make_folder_link(const std::string& link, const std::string& target);
LinkKind make_file_link(const std::string& link, const std::string& target);
bool under_wine();

} // namespace windows_testing
