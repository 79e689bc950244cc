#pragma once
// The about window "關於": the program's picture beside its name, version and credits scrolling
// upward. Each opening builds a window of its own, kept until the user closes it; the opener returns
// at once.
#include <memory>
#include <string>
#include <vector>

#include "ui/context.hpp"
#include "ui/window.hpp"

namespace ui {
class Photo;
}

namespace windows {

// The lines of the scrolling text, the program's version filled in.
std::vector<std::string> about_lines(const std::string& version);

class AboutWindow : public ui::Window {
public:
    static AboutWindow& open(const ui::Context& context, const std::string& version);
    AboutWindow(const ui::Context& context, const std::string& version);

    const std::string about = path();
    const std::string label_frame = about + ".label_frame";
    const std::string label = about + ".label";
    const std::string rolling_text = label_frame + ".rolling_text";

private:
    std::shared_ptr<ui::Photo> photo_; // shown by `label`, kept as long as the window
};

} // namespace windows
