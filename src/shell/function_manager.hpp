#pragma once
// The feature-button canvas: the upper area of the main window. It shows the wallpaper picture or a
// plain background colour behind the six feature buttons, applies the look values on every size
// change (and when the settings ask for a forced redraw), and wraps the buttons into further rows
// when they do not fit the width.
#include <memory>
#include <optional>
#include <string>

#include "imaging/source_cache.hpp"
#include "shell/txe.hpp"
#include "ui/host.hpp"

namespace ui {
class Photo;
}

namespace shell {

class Vellumry;

class FunctionManager {
public:
    FunctionManager(Vellumry& vellumry_self, const std::string& master);
    ~FunctionManager();
    FunctionManager(const FunctionManager&) = delete;
    FunctionManager& operator=(const FunctionManager&) = delete;

    const std::string path;
    Textures& textures;
    Themes& themes;
    Vellumry& vellumry_self;
    int width = 1;
    int height = 1;
    std::shared_ptr<ui::Photo> image; // the wallpaper drawn last

    // Draws the wallpaper at the recorded size; false when there is none to draw.
    bool apply_custom_wallpaper(bool print_info = false);
    // The redraw. Without `ignore_size_check` it does nothing while the canvas keeps its size.
    void resize_function_manager(bool ignore_size_check = false);
    // One pass of the wrapping layout over the canvas's children.
    void relayout_all_item();
    int get_current_grid_row_count();
    // The decoded wallpaper it keeps (read-only).
    const imaging::SourceCache& wallpaper_cache() const { return wallpaper_cache_; }

private:
    ui::Host& host_;
    ui::Binding on_configure_;
    // The decoded wallpaper, so that resizing the window only rescales it.
    imaging::SourceCache wallpaper_cache_;
};

} // namespace shell
