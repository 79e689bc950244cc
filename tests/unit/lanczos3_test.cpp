#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "imaging/lanczos3.hpp"
#include "imaging/picture.hpp"

namespace {

// A smooth gradient with varying alpha, large enough that every core takes a share of it.
imaging::Picture gradient(int width, int height) {
    imaging::Picture p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* px = p.pixel(x, y);
            px[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
            px[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
            px[2] = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
            px[3] = static_cast<std::uint8_t>(64 + (x + y) % 192);
        }
    return p;
}

} // namespace

TEST(Lanczos3, EveryCoreGivesExactlyThePixelsOfOneThread) {
    const imaging::Picture source = gradient(1500, 900);
    struct Case {
        int width, height;
    };
    // Down (both axes, far, one axis only), up, and a shrink so far one band reaches most of the rows.
    const Case cases[] = {{640, 400}, {97, 1200}, {1500, 61}, {2100, 1300}, {5, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ASSERT_FALSE(imaging::detail::small_scale(source, c.width, c.height)) << "the job is shared out";
        for (bool opaque : {false, true}) {
            imaging::Picture one = imaging::detail::lanczos3_small(source, opaque, c.width, c.height);
            imaging::Picture every = imaging::detail::lanczos3_on_every_core(source, opaque, c.width, c.height);
            ASSERT_EQ(every.width, c.width);
            ASSERT_EQ(every.height, c.height);
            EXPECT_TRUE(every.rgba == one.rgba) << (opaque ? "opaque" : "with alpha");
        }
    }
}
