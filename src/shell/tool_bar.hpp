#pragma once
// The bar under the feature-button canvas: about (right), settings and refresh (left).
#include <memory>
#include <string>
#include <vector>

#include "ui/txe.hpp"
#include "ui/rounded.hpp"

namespace shell {

class ToolBar : public ui::RoundedFrame {
public:
    // Builds the bar in `master` in its own default colour (its own look table, never the
    // application's: the canvas applies the configured colour when it redraws).
    ToolBar(ui::Host& host, const std::string& master, const std::string& root_dir);

    ui::Textures textures;
    ui::Themes themes;

    // The bar's colour, and the colour behind its buttons' corners.
    void set_fg_color(const std::string& color);
    // A button of the bar, packed with padx 10 and pady 5 on `side`.
    ui::RoundedButton& add_button(ui::RoundedButton::Options options, const std::string& side);
    const std::vector<std::unique_ptr<ui::RoundedButton>>& buttons() const { return buttons_; }

private:
    ui::Host& host_;
    std::vector<std::unique_ptr<ui::RoundedButton>> buttons_;
};

} // namespace shell
