/*
 * Draws rounded buttons and frames as items on plain Tk canvases, sending its commands to the
 * interpreter through Host. Both constructors create the canvas, bind its Configure event to
 * redraw() and draw once; later size changes arrive through that event. redraw() replaces the
 * polygon tagged "shape" by way of draw_rounded_rect(), while hovering and a new fill colour
 * recolour the existing item. The button also has "image" and "label" items, which redraw() moves
 * but does not recreate. hovering_ decides which of its two fills a redraw uses.
 */
#include "ui/rounded.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "ui/photo.hpp"

namespace ui {
namespace {

constexpr int padding = 8;
constexpr int gap = 6; // between the picture and the text

// std::stoi throws std::invalid_argument when the text does not begin with a number, an empty
// string included.
int to_int(const Obj& o) { return std::stoi(o.str()); }

// Tk's 16-bit colour components of `color`; raises TclError for an unknown colour.
std::array<int, 3> rgb_of(Host& host, const std::string& color) {
    auto parts = host.call({"winfo", "rgb", ".", color}).elements();
    // Dropping the low byte turns 0..65535 into 0..255, so 65535 becomes 255.
    return {to_int(parts.at(0)) >> 8, to_int(parts.at(1)) >> 8, to_int(parts.at(2)) >> 8};
}

} // namespace

std::string hover_color_for(Host& host, const std::string& color) {
    auto [r, g, b] = rgb_of(host, color);
    int luminance = (r * 299 + g * 587 + b * 114) / 1000;
    // Light fills go to 88 percent, dark ones gain 40 with a cap at 255: #ffffff gives #e0e0e0 and
    // #000000 gives #282828.
    auto shift = [&](int c) { return luminance > 60 ? c * 88 / 100 : std::min(255, c + 40); };
    // Room for "#", six digits and the terminating null; shift() stays within 0..255, so two
    // digits per component are enough.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", shift(r), shift(g), shift(b));
    return buf;
}

void draw_rounded_rect(Host& host, const std::string& canvas, const std::string& tag, int x0, int y0, int x1, int y1,
                       int radius, const std::string& fill) {
    // The radius is at most half the shorter side, so opposite corners cannot overlap, and a
    // negative one becomes 0. A 140x28 button spans 139 by 27, which leaves a radius of 8 as it is
    // but would cut 20 to 13.
    int r = std::max(0, std::min({radius, (x1 - x0) / 2, (y1 - y0) / 2}));
    // A smoothed polygon whose doubled corner points keep the straight edges straight.
    const int points[] = {x0 + r, y0, x1 - r, y0, x1, y0, x1, y0 + r, x1, y1 - r, x1, y1,
                          x1 - r, y1, x0 + r, y1, x0, y1, x0, y1 - r, x0, y0 + r, x0, y0};
    std::vector<Obj> coords;
    for (int p : points) coords.push_back(Obj::integer(p));
    // The old item goes first; otherwise each redraw would stack another polygon under the same
    // tag.
    host.call({canvas, "delete", tag});
    host.call({canvas, "create", "polygon", Obj::list(coords), "-smooth", 1, "-fill", fill, "-outline", "",
               "-tags", tag});
    // A new canvas item starts on top of the others, so without this the shape would cover the
    // picture and the text.
    host.call({canvas, "lower", tag});
}

// ---- RoundedButton ----

RoundedButton::RoundedButton(Host& host, std::string path, Options options)
    : host_(host), path_(std::move(path)), options_(std::move(options)) {
    bg_color_ = options_.bg_color.empty() ? host_.str({parent_path(path_), "cget", "-background"}) : options_.bg_color;
    hover_color_ = options_.hover_color.empty() ? hover_color_for(host_, options_.fg_color) : options_.hover_color;

    // The canvas and its items first: the text item holds its font, which the measuring below then
    // shares (Tk opens a font no widget uses for each question asked of it, and closes it again).
    Words canvas{"canvas", path_, "-highlightthickness", 0, "-borderwidth", 0, "-background", bg_color_};
    if (options_.hand_cursor) {
        canvas.emplace_back("-cursor");
        canvas.emplace_back(widget_defaults::button_cursor);
    }
    host_.call(canvas);
    // The position 0, 0 is provisional: redraw() centres the picture and the text. options_ shares
    // ownership of the Photo for as long as the button lives.
    if (options_.image) host_.call({path_, "create", "image", 0, 0, "-image", options_.image->name(), "-tags", "image"});
    if (!options_.text.empty()) {
        Words text{path_, "create", "text", 0, 0, "-text", options_.text, "-fill", options_.text_color, "-tags", "label"};
        if (options_.font) {
            text.emplace_back("-font");
            text.emplace_back(options_.font);
        }
        host_.call(text);
    }

    // The size the content needs, at least the requested one.
    int content_w = 0, content_h = 0;
    if (options_.image) {
        content_w = options_.image->width();
        content_h = options_.image->height();
    }
    if (!options_.text.empty()) {
        Word font = options_.font ? Word(options_.font) : Word("TkDefaultFont");
        int text_w = to_int(host_.call({"font", "measure", font, options_.text}));
        int text_h = to_int(host_.call({"font", "metrics", font, "-linespace"}));
        content_w = std::max(content_w, text_w);
        // The gap counts when a picture has already given the content some height; a button with
        // text alone gets none.
        content_h += (content_h > 0 ? gap : 0) + text_h;
    }
    // The padding gives way (down to 2 pixels) before the button outgrows the size asked for.
    auto fit = [](int asked, int content) {
        // Asked 28 with content 20 gives a pad of 4 and stays 28; content 30 gives the minimum pad
        // of 2 and grows to 34.
        int pad = std::clamp((asked - content) / 2, 2, padding);
        return std::max(asked, content + 2 * pad);
    };
    host_.call({path_, "configure", "-width", fit(options_.width, content_w), "-height", fit(options_.height, content_h)});
    // The callbacks capture this, so the button must stay at its address while the bindings exist.
    bindings_.push_back(host_.bind(path_, "<Configure>", [this](const std::vector<std::string>&) { redraw(); }));
    bindings_.push_back(host_.bind(path_, "<Enter>", [this](const std::vector<std::string>&) { set_hover(true); }));
    bindings_.push_back(host_.bind(path_, "<Leave>", [this](const std::vector<std::string>&) { set_hover(false); }));
    bindings_.push_back(host_.bind(
        path_, "<ButtonRelease-1>",
        [this](const std::vector<std::string>& a) {
            if (a.size() == 2) this->on_release(std::stoi(a[0]), std::stoi(a[1]));
        },
        {"%x", "%y"}));
    redraw();
}

// bindings_ is declared last and so destroyed first, before the options and colours its callbacks
// read.
RoundedButton::~RoundedButton() = default;

void RoundedButton::show_hand_cursor() { host_.call({path_, "configure", "-cursor", widget_defaults::button_cursor}); }

void RoundedButton::redraw() {
    // The Tk window can go before this object does, and the commands below need it to exist.
    if (!host_.window_exists(path_)) return;
    int w = to_int(host_.call({"winfo", "width", path_}));
    int h = to_int(host_.call({"winfo", "height", path_}));
    // Tk reports a size of 1 until the window is laid out, as during the constructor's call; the
    // configured size stands in until a Configure event brings the real one.
    if (w <= 1) w = to_int(host_.call({path_, "cget", "-width"}));
    if (h <= 1) h = to_int(host_.call({path_, "cget", "-height"}));
    draw_rounded_rect(host_, path_, "shape", 0, 0, w - 1, h - 1, options_.corner_radius,
                      hovering_ ? hover_color_ : options_.fg_color);
    // Picture above the text, both centred.
    int image_h = options_.image ? options_.image->height() : 0;
    int text_h = 0;
    if (!options_.text.empty()) {
        auto bbox = host_.call({path_, "bbox", "label"}).elements();
        // Tk returns an empty list when there is no box to report; the text height then stays 0.
        // Otherwise the elements are left, top, right, bottom.
        if (bbox.size() == 4) text_h = to_int(bbox[3]) - to_int(bbox[1]);
    }
    int total = image_h + (image_h && text_h ? gap : 0) + text_h;
    // With h 100, a picture of 40 and text of 20, total is 66 and top is 17; the picture's centre
    // lands at 37 and the text's at 73. Canvas images and texts are anchored at their centre by
    // default.
    int top = (h - total) / 2;
    if (options_.image) host_.call({path_, "coords", "image", w / 2, top + image_h / 2});
    if (!options_.text.empty())
        host_.call({path_, "coords", "label", w / 2, top + (image_h ? image_h + gap : 0) + text_h / 2});
}

void RoundedButton::set_hover(bool inside) {
    // Stored as well as painted, so that a redraw while the pointer is inside keeps the hover
    // fill.
    hovering_ = inside;
    host_.call_quietly({path_, "itemconfigure", "shape", "-fill", inside ? hover_color_ : options_.fg_color});
}

void RoundedButton::on_release(int x, int y) {
    int w = to_int(host_.call({"winfo", "width", path_}));
    int h = to_int(host_.call({"winfo", "height", path_}));
    // Tk sends the release to the widget where the press began, even if the pointer has left it.
    // Coordinates outside the canvas therefore mean the click was abandoned.
    if (x >= 0 && y >= 0 && x < w && y < h) invoke();
}

void RoundedButton::invoke() {
    // Calling an empty std::function would throw, so a button without a command ignores clicks.
    if (options_.command) options_.command();
}

void RoundedButton::set_fg_color(const std::string& color) {
    // A hover colour given in the options outlives a change of fill; a derived one follows the new
    // fill.
    std::string hover = options_.hover_color.empty() ? hover_color_for(host_, color) : options_.hover_color;
    options_.fg_color = color;
    hover_color_ = hover;
    host_.call({path_, "itemconfigure", "shape", "-fill", hovering_ ? hover_color_ : color});
}

void RoundedButton::set_bg_color(const std::string& color) {
    // Tk gets the colour first: if it raises an error, bg_color_ keeps the old value.
    host_.call({path_, "configure", "-background", color});
    bg_color_ = color;
}

// ---- RoundedFrame ----

RoundedFrame::RoundedFrame(Host& host, std::string path, std::string fg_color, int corner_radius)
    : host_(host), path_(std::move(path)), fg_color_(std::move(fg_color)), radius_(corner_radius) {
    std::string bg = host_.str({parent_path(path_), "cget", "-background"});
    host_.call({"canvas", path_, "-highlightthickness", 0, "-borderwidth", 0, "-background", bg, "-width", 200,
                "-height", 200});
    // Also captures this; on_configure_ is the last member, so it is destroyed before the fields
    // redraw() reads.
    on_configure_ = host_.bind(path_, "<Configure>", [this](const std::vector<std::string>&) { redraw(); });
    redraw();
}

RoundedFrame::~RoundedFrame() = default;

void RoundedFrame::redraw() {
    if (!host_.window_exists(path_)) return;
    int w = to_int(host_.call({"winfo", "width", path_}));
    int h = to_int(host_.call({"winfo", "height", path_}));
    // Before layout the width and height are 1; raising them to 2 keeps the far corner at least
    // one pixel from the origin.
    draw_rounded_rect(host_, path_, "shape", 0, 0, std::max(w, 2) - 1, std::max(h, 2) - 1, radius_, fg_color_);
}

void RoundedFrame::set_fg_color(const std::string& color) {
    host_.call({path_, "itemconfigure", "shape", "-fill", color});
    // Kept for the next redraw(), which creates the polygon anew from this field.
    fg_color_ = color;
}

} // namespace ui
