#pragma once
// The feature-button canvas: the upper area of the main window. It shows the wallpaper picture or a
// plain background colour behind the six feature buttons, applies the look values on every size
// change (and when the settings ask for a forced redraw), and wraps the buttons into further rows
// when they do not fit the width.
#include <memory>
#include <optional>
#include <string>

#include <vector>

#include "imaging/source_cache.hpp"
#include "ui/context.hpp"
#include "ui/host.hpp"

namespace ui {
class Photo;
class RoundedButton;
} // namespace ui

namespace shell {

class ToolBar;

class FunctionManager {
public:
    // The canvas `path` inside `master`. `buttons` and `tool_bar` are the main window's feature buttons
    // and tool bar (made after the canvas), whose colours each redraw sets.
    FunctionManager(const ui::Context& context, const std::string& master,
                    const std::vector<std::unique_ptr<ui::RoundedButton>>& buttons,
                    const std::unique_ptr<ToolBar>& tool_bar);
    ~FunctionManager();
    FunctionManager(const FunctionManager&) = delete;
    FunctionManager& operator=(const FunctionManager&) = delete;

    const std::string path;
    const ui::Textures& textures;
    const ui::Themes& themes;
    int width = 1;
    int height = 1;
    std::shared_ptr<ui::Photo> image; // the wallpaper drawn last

    // Draws the wallpaper at the recorded size; false when there is none to draw.
    bool apply_custom_wallpaper(bool print_info = false);
    // Decodes the picture at `path` and scales it to the canvas, kept for the next drawing of that file
    // at that size; the decoder's text when it cannot.
    std::optional<std::string> load_wallpaper(const std::string& path);
    // The redraw. Without `ignore_size_check` it does nothing while the canvas keeps its size.
    void resize_function_manager(bool ignore_size_check = false);
    // One pass of the wrapping layout over the canvas's children.
    void relayout_all_item();
    int get_current_grid_row_count();
    // The decoded wallpaper it keeps (read-only).
    const imaging::SourceCache& wallpaper_cache() const { return wallpaper_cache_; }

private:
    ui::Host& host_;
    const std::vector<std::unique_ptr<ui::RoundedButton>>& buttons_;
    const std::unique_ptr<ToolBar>& tool_bar_;
    ui::Binding on_configure_;
    // The photo of `path` at the canvas's size: reused while the file and the size stay.
    std::shared_ptr<ui::Photo> scaled_wallpaper(const std::string& path);
    // The decoded wallpaper, so that resizing the window only rescales it.
    imaging::SourceCache wallpaper_cache_;
    // The last scaled photo, with the file state and size it was made for.
    struct Scaled {
        imaging::FileStamp stamp;
        int width = 0;
        int height = 0;
        std::shared_ptr<ui::Photo> photo;
    };
    std::optional<Scaled> scaled_;
};

} // namespace shell
