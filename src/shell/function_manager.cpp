#include "shell/function_manager.hpp"


#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "shell/layout.hpp"
#include "shell/tool_bar.hpp"
#include "ui/host.hpp"
#include "ui/photo.hpp"
#include "ui/rounded.hpp"

namespace shell {
namespace {

int to_int(const ui::Obj& o) { return std::stoi(o.str()); }

// The options of `grid info` as a map from option to value.
std::vector<std::pair<std::string, ui::Obj>> grid_info(ui::Host& host, const std::string& widget) {
    std::vector<std::pair<std::string, ui::Obj>> info;
    auto items = host.call({"grid", "info", widget}).elements();
    for (size_t i = 0; i + 1 < items.size(); i += 2) info.emplace_back(items[i].str(), items[i + 1]);
    return info;
}

const ui::Obj* find(const std::vector<std::pair<std::string, ui::Obj>>& info, const std::string& key) {
    for (const auto& [k, v] : info)
        if (k == key) return &v;
    return nullptr;
}

// Runs one step of the redraw on its own: a bad look value is reported and skipped, and the steps
// after it still run.
template <class F>
bool redraw_step(const char* what, F&& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        core::log::out(core::fill("[err]{}失敗 {}", {what, e.what()}));
        return false;
    }
}

} // namespace

FunctionManager::FunctionManager(const ui::Context& context, const std::string& master,
                                 const std::vector<std::unique_ptr<ui::RoundedButton>>& buttons,
                                 const std::unique_ptr<ToolBar>& tool_bar)
    : path(ui::child_path(master, "fmr")),
      textures(context.textures),
      themes(context.themes),
      host_(context.host),
      buttons_(buttons),
      tool_bar_(tool_bar) {
    host_.call({"canvas", path});
    host_.call({path, "configure", "-background", themes.main_label_background_color, "-borderwidth", 0,
                "-highlightthickness", 0});
    width = to_int(host_.call({"winfo", "width", path}));
    height = to_int(host_.call({"winfo", "height", path}));
    image.reset();
    // Bound on the root window: the handler sees the <Configure> of every widget inside it, the
    // canvas's own among them, and filters by the canvas's size.
    on_configure_ =
        host_.bind(master, "<Configure>", [this](const std::vector<std::string>&) { resize_function_manager(); });
}

FunctionManager::~FunctionManager() = default;

bool FunctionManager::apply_custom_wallpaper(bool) {
    const auto& wallpaper = themes.fmr_wallpaper_path;
    if (!wallpaper || wallpaper->empty()) return false;
    if (!platform::path_exists(*wallpaper)) return false;
    std::shared_ptr<ui::Photo> photo = scaled_wallpaper(*wallpaper);
    // One wallpaper item at a time: the new picture replaces the old one.
    host_.call({path, "delete", "wallpaper"});
    host_.call({path, "create", "image", 0, 0, "-anchor", "nw", "-image", photo->name(), "-tags", "wallpaper"});
    image = std::move(photo);
    return true;
}

std::optional<std::string> FunctionManager::load_wallpaper(const std::string& file) {
    try {
        scaled_wallpaper(file);
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::shared_ptr<ui::Photo> FunctionManager::scaled_wallpaper(const std::string& file) {
    imaging::FileStamp stamp = imaging::FileStamp::of(file);
    if (scaled_ && scaled_->stamp == stamp && scaled_->width == width && scaled_->height == height)
        return scaled_->photo;
    scaled_.reset();
    // The decoded picture is kept no larger than the screen: a window is seldom larger than its
    // screen, so the canvas hardly ever shows more of it.
    imaging::PictureSize screen{to_int(host_.call({"winfo", "screenwidth", path})),
                                to_int(host_.call({"winfo", "screenheight", path}))};
    auto photo = std::make_shared<ui::Photo>(host_, wallpaper_cache_.resized(file, width, height, screen));
    scaled_ = Scaled{std::move(stamp), width, height, photo};
    return photo;
}

void FunctionManager::resize_function_manager(bool ignore_size_check) {
    if (!host_.window_exists(path)) return;
    int current_width = to_int(host_.call({"winfo", "width", path}));
    int current_height = to_int(host_.call({"winfo", "height", path}));
    if (current_width == width && current_height == height && !ignore_size_check) return;
    width = current_width;
    height = current_height;

    bool wallpaper = false;
    redraw_step("繪製背景圖片", [&] { wallpaper = apply_custom_wallpaper(); });
    if (!wallpaper) {
        host_.call({path, "delete", "all"});
        image.reset();
        scaled_.reset();
        // Nothing to draw: the decoded picture (tens of MB for a large one) goes too.
        wallpaper_cache_.clear();
        // Without a wallpaper the background colour always shows, the default one included.
        redraw_step("套用背景顏色",
                    [&] { host_.call({path, "configure", "-background", themes.main_label_background_color}); });
    }
    // Buttons in the default colour blend into the canvas background.
    std::string button_color = themes.main_options_background_color != themes.original_text("main_options_background_color")
                                   ? themes.main_options_background_color
                                   : themes.main_label_background_color;
    redraw_step("套用選項顏色", [&] {
        for (const ui::Obj& child : host_.call({"winfo", "children", path}).elements())
            for (const auto& button : buttons_)
                if (button->path() == child.str()) {
                    button->set_fg_color(button_color);
                    button->set_bg_color(button_color);
                }
    });
    if (tool_bar_) redraw_step("套用按鍵列顏色", [&] { tool_bar_->set_fg_color(themes.tool_bar_color); });
    redraw_step("排列選項", [&] { relayout_all_item(); });
}

void FunctionManager::relayout_all_item() {
    host_.call({"update", "idletasks"});
    std::vector<std::string> paths;
    std::vector<std::vector<std::pair<std::string, ui::Obj>>> infos;
    std::vector<LayoutChild> children;
    for (const ui::Obj& child : host_.call({"winfo", "children", path}).elements()) {
        auto info = grid_info(host_, child.str());
        LayoutChild c;
        const ui::Obj* row = find(info, "-row");
        const ui::Obj* column = find(info, "-column");
        c.row = row ? to_int(*row) : -1;
        c.column = column ? to_int(*column) : -1;
        if (const ui::Obj* padx = find(info, "-padx")) {
            auto pair = padx->elements();
            c.pad_total = pair.size() == 2 ? to_int(pair[0]) + to_int(pair[1]) : 2 * to_int(*padx);
        }
        c.width = to_int(host_.call({"winfo", "width", child.str()}));
        paths.push_back(child.str());
        infos.push_back(std::move(info));
        children.push_back(c);
    }
    for (const LayoutMove& move : wrapping_layout(width, children)) {
        const auto& info = infos[move.index];
        const ui::Obj* padx = find(info, "-padx");
        const ui::Obj* pady = find(info, "-pady");
        host_.call({"grid", "forget", paths[move.index]});
        host_.call({"grid", paths[move.index], "-row", move.row, "-column", move.column, "-padx",
                    padx ? *padx : ui::Obj::integer(0), "-pady", pady ? *pady : ui::Obj::integer(0)});
    }
}

int FunctionManager::get_current_grid_row_count() {
    std::vector<std::optional<GridSpan>> spans;
    for (const ui::Obj& child : host_.call({"winfo", "children", path}).elements()) {
        auto info = grid_info(host_, child.str());
        if (info.empty()) {
            spans.push_back(std::nullopt);
            continue;
        }
        const ui::Obj* row = find(info, "-row");
        const ui::Obj* rowspan = find(info, "-rowspan");
        spans.push_back(GridSpan{row ? to_int(*row) : -1, rowspan ? to_int(*rowspan) : 1});
    }
    return grid_row_count(spans);
}

} // namespace shell
