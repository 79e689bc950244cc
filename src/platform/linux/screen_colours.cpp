#include "platform/screen_colours.hpp"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <bit>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

// Tk, a shared library, calls Xlib's XAllocColor and XFreeColors through the dynamic linker, which
// finds the executable's own definitions (below) before Xlib's. They hand every call to Xlib's own
// until answer_screen_colours_locally() is called, and then only the calls they cannot answer.

namespace {

std::atomic<bool> answering{false};
std::atomic<long> answered{0};

// The colours answered here and not given back yet, by display, colormap and pixel: giving one back
// goes no further, so the server never hears of a pixel it did not hand out (it refuses that with
// BadAccess). A pixel the server handed out as well (through XAllocNamedColor, say) goes back to it
// once the ones answered here are given back.
using Key = std::tuple<Display*, Colormap, unsigned long>;
std::mutex held_mutex;
std::map<Key, long>& held() {
    static std::map<Key, long> counts;
    return counts;
}

using AllocColor = Status (*)(Display*, Colormap, XColor*);
using FreeColors = int (*)(Display*, Colormap, unsigned long*, int, unsigned long);

// Xlib's definition of `name`: the next one in the search order after this executable's.
template <typename Fn>
Fn xlib(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

AllocColor xlib_alloc_color() {
    static const AllocColor fn = xlib<AllocColor>("XAllocColor");
    return fn;
}

FreeColors xlib_free_colors() {
    static const FreeColors fn = xlib<FreeColors>("XFreeColors");
    return fn;
}

bool eight_bit_channel(unsigned long mask) { return mask != 0 && (mask >> std::countr_zero(mask)) == 0xff; }

// The visual of `colormap` when it is a screen's default colormap over a TrueColor visual with 8 bits
// a channel; nothing otherwise.
const Visual* fixed_colour_visual(Display* dpy, Colormap colormap) {
    for (int s = 0; s < ScreenCount(dpy); ++s) {
        if (DefaultColormap(dpy, s) != colormap) continue;
        const Visual* v = DefaultVisual(dpy, s);
        if (v->c_class == TrueColor && v->bits_per_rgb == 8 && eight_bit_channel(v->red_mask) &&
            eight_bit_channel(v->green_mask) && eight_bit_channel(v->blue_mask))
            return v;
        return nullptr;
    }
    return nullptr;
}

// One channel as the X server's TrueColor colormap gives it: the level is the intensity's top 8 bits,
// and the intensity given back is that level's exact one; the level in its place in the pixel.
unsigned long channel(unsigned short& value, unsigned long mask) {
    const unsigned long level = value >> 8u;
    value = static_cast<unsigned short>(level * 0x101u);
    return level << std::countr_zero(mask);
}

void answer(const Visual* v, XColor* color) {
    color->pixel = channel(color->red, v->red_mask) | channel(color->green, v->green_mask) |
                   channel(color->blue, v->blue_mask);
}

// Whether the server answers `colormap` as answer() does: asked once per display and colormap, with
// colours at the edges of the levels (a server that rounds to the nearest level, say, is left to
// answer for itself). Called with held_mutex held.
bool server_agrees(Display* dpy, Colormap colormap, const Visual* v, AllocColor own, FreeColors own_free) {
    static std::map<std::pair<Display*, Colormap>, bool> verdicts;
    if (auto known = verdicts.find({dpy, colormap}); known != verdicts.end()) return known->second;
    bool agrees = own && own_free;
    const unsigned short probes[][3] = {{0x0081, 0xfeff, 0x8080}, {0xfeff, 0x0080, 0x00ff}, {0xffff, 0x0100, 0}};
    for (const auto& p : probes) {
        if (!agrees) break;
        XColor servers{}, mine{};
        servers.red = mine.red = p[0];
        servers.green = mine.green = p[1];
        servers.blue = mine.blue = p[2];
        servers.flags = mine.flags = DoRed | DoGreen | DoBlue;
        if (!own(dpy, colormap, &servers)) {
            agrees = false;
            break;
        }
        answer(v, &mine);
        agrees = servers.pixel == mine.pixel && servers.red == mine.red && servers.green == mine.green &&
                 servers.blue == mine.blue;
        own_free(dpy, colormap, &servers.pixel, 1, 0);
    }
    verdicts[{dpy, colormap}] = agrees;
    return agrees;
}

} // namespace

extern "C" Status XAllocColor(Display* dpy, Colormap colormap, XColor* color) {
    AllocColor own = xlib_alloc_color();
    if (answering.load(std::memory_order_relaxed) && dpy && color)
        if (const Visual* v = fixed_colour_visual(dpy, colormap)) {
            std::lock_guard lock(held_mutex);
            if (server_agrees(dpy, colormap, v, own, xlib_free_colors())) {
                answer(v, color);
                ++held()[Key{dpy, colormap, color->pixel}];
                answered.fetch_add(1, std::memory_order_relaxed);
                return 1;
            }
        }
    return own ? own(dpy, colormap, color) : 0;
}

extern "C" int XFreeColors(Display* dpy, Colormap colormap, unsigned long* pixels, int count, unsigned long planes) {
    std::vector<unsigned long> to_server;
    {
        std::lock_guard lock(held_mutex);
        std::map<Key, long>& counts = held();
        for (int i = 0; i < count; ++i) {
            auto it = counts.find(Key{dpy, colormap, pixels[i]});
            if (it == counts.end()) {
                to_server.push_back(pixels[i]);
                continue;
            }
            if (--it->second == 0) counts.erase(it);
        }
    }
    if (to_server.empty()) return 1;
    FreeColors own = xlib_free_colors();
    return own ? own(dpy, colormap, to_server.data(), static_cast<int>(to_server.size()), planes) : 0;
}

namespace platform {

void answer_screen_colours_locally() { answering.store(true, std::memory_order_relaxed); }

long screen_colours_answered_locally() { return answered.load(std::memory_order_relaxed); }

} // namespace platform
