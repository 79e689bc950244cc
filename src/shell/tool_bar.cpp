/*
 * Builds the tool bar's frame and buttons, keeping the colour behind each button equal to the
 * bar's own.
 */
#include "shell/tool_bar.hpp"

namespace shell {

// The base is constructed before the themes member, so its colour comes from a temporary table.
ToolBar::ToolBar(ui::Host& host, const std::string& master, const std::string& root_dir)
    : ui::RoundedFrame(host, ui::child_path(master, "tool_bar"), ui::Themes(root_dir).tool_bar_color),
      textures(root_dir),
      themes(root_dir),
      host_(host) {
    set_fg_color(themes.tool_bar_color);
}

void ToolBar::set_fg_color(const std::string& color) {
    ui::RoundedFrame::set_fg_color(color);
    for (auto& b : buttons_) b->set_bg_color(color);
}

ui::RoundedButton& ToolBar::add_button(ui::RoundedButton::Options options, const std::string& side) {
    // Buttons are only ever appended, so the count gives each a fresh path: .b0, then .b1.
    std::string button_path = path() + ".b" + std::to_string(buttons_.size());
    options.bg_color = fg_color();
    buttons_.push_back(std::make_unique<ui::RoundedButton>(host_, button_path, std::move(options)));
    host_.call({"pack", button_path, "-side", side, "-padx", 10, "-pady", 5});
    return *buttons_.back();
}

} // namespace shell
