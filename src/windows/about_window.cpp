/*
 * Builds a window with a picture on the right and a frame of rolling credits on the left. The
 * constructor does all the work in order: title and icon, frame, picture, credits, then the final
 * fit to the screen. A picture that cannot be loaded ends it early, with `photo_` empty and no
 * credits made.
 */
#include "windows/about_window.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "ui/kvtkextra.hpp"
#include "ui/photo.hpp"
#include "ui/screen_fit.hpp"

namespace windows {
std::vector<std::string> about_lines(const std::string& version) {
    // Parentheses matter here: with braces this would be a string of two characters, code 8 and a
    // blank, not eight blanks.
    const std::string indent(8, ' ');
    return {
        "",
        indent + "Vellumry工具",
        indent + "版本" + version,
        "",
        indent + "介面構想取自常見的桌面啟動器",
        "",
        indent + "特別感謝:",
        indent + "所有參與測試的使用者",
        indent + "所有回報問題的使用者",
        indent + "所有開放原始碼程式庫的維護者",
        "",
        indent + "Vellumry工具 開發團隊",
        "",
        indent,
    };
}

AboutWindow& AboutWindow::open(const ui::Context& context, const std::string& version) {
    // The host owns the window; the reference is good only until the window is closed.
    return context.host.keep(std::make_unique<AboutWindow>(context, version));
}

AboutWindow::AboutWindow(const ui::Context& context, const std::string& version)
    : ui::Window(context.host, ui::Window::new_path(".about")) {
    // The local name hides the member function `host()`, hence the `this->`.
    ui::Host& host = this->host();
    host.call({"toplevel", about});
    host.call({"wm", "title", about, "關於"});
    host.call({"wm", "iconphoto", about, context.pictures.photo(context.textures.about_icon)->name()});
    host.call({"wm", "resizable", about, 0, 0});

    std::vector<std::string> line_list = about_lines(version);
    host.call({"frame", label_frame, "-width", 230, "-height", 230});
    host.call({"pack", label_frame, "-side", "left"});
    // Without this the frame would take the size its packed content asks for, instead of the width
    // and height set here.
    host.call({"pack", "propagate", label_frame, 0});

    std::shared_ptr<ui::Photo> photo;
    try {
        photo = context.pictures.photo(context.textures.vellumry_picture, 230, 230);
    } catch (const std::exception& e) {
        // The window stays, with its title and icon, without picture or text.
        core::log::err(core::fill("[err]無法讀取圖片 {}", {e.what()}));
        // The early exit skips the fit at the end, so it is done here as well.
        ui::fit_toplevel(host, about, 480, 320);
        return;
    }
    host.call({"label", label, "-image", photo->name()});
    // The label holds the picture as long as it shows it.
    host.call({"pack", label, "-side", "right"});
    // Moved only after the label has taken the name, since `photo` is empty from here on.
    photo_ = std::move(photo);

    ui::DynamicRollingText::Options options;
    options.font_family = "Arial";
    options.font_size = 10;
    options.height = 500;
    auto& credits = ui::DynamicRollingText::create(host, rolling_text, std::move(line_list), options);
    host.call({"pack", rolling_text, "-side", "right", "-anchor", "center"});
    // Where the lines are wider than the frame in this system's fonts, the frame widens to them.
    int credits_width = credits.text_width();
    // The frame only ever grows: a text width of 260 sets 260, while 200 leaves the 230 from
    // above.
    if (credits_width > 230) host.call({label_frame, "configure", "-width", credits_width});
    ui::fit_toplevel(host, about, 480, 320);
}

} // namespace windows
