// The picture entry as it holds on every system, whichever decoder is behind it: the formats, colour
// layouts and icons, scaling, and decoding within a bound. Built on Linux and for Windows (under wine).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "core/error.hpp"
#include "imaging/lanczos3.hpp"
#include "imaging/picture.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using testing_support::halves;
using testing_support::near;
using testing_support::picture_fixture;
using testing_support::all_pixels;
using testing_support::Rgba;
using testing_support::rgba_at;
using testing_support::text;
using testing_support::uniform;
using testing_support::write_bytes;

namespace {

// The sample fixtures are red on their left side and blue on their right, so swapped colour
// channels or a mirrored picture both show up as the wrong colour.
const Rgba red{255, 0, 0, 255};
const Rgba blue{0, 0, 255, 255};


} // namespace

// The list of known extensions drives this test: adding one without a matching sample fixture
// stops it at the existence check. Putting the list in a set drops duplicates, so a repeated
// extension makes the two sizes differ.
TEST(KnownPictureExtensions, EachOneDecodesItsSampleFixture) {
    const auto& extensions = imaging::known_picture_extensions();
    EXPECT_EQ(std::set<std::string>(extensions.begin(), extensions.end()).size(), extensions.size()) << "repeated extension";
    for (const char* needed : {".png", ".ico"})
        EXPECT_NE(std::find(extensions.begin(), extensions.end(), needed), extensions.end()) << needed;
    for (const std::string& ext : extensions) {
        SCOPED_TRACE(ext);
        ASSERT_TRUE(ext.size() > 1 && ext[0] == '.') << "an extension is written with its dot";
        ASSERT_TRUE(std::none_of(ext.begin(), ext.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
        fs::path sample = picture_fixture("sample" + ext);
        ASSERT_TRUE(fs::exists(sample)) << "every known extension needs its fixture: " << sample;
        imaging::Picture p = imaging::open_picture(sample);
        ASSERT_EQ(p.width, 16);
        ASSERT_EQ(p.height, 12);
        // The buffer length is settled before rgba_at reads single pixels, which relies on the
        // buffer matching the stated width and height.
        ASSERT_EQ(p.rgba.size(), p.byte_size());
        // Lossy formats may blur the colours a little, never swap or lose them.
        int tolerance = (ext == ".jpg" || ext == ".jpeg") ? 12 : 0;
        // Top, middle and bottom rows are read. Columns 1 and 14 of the 16 lie near the sides,
        // well away from the middle, where a lossy format blurs red into blue.
        for (int y : {0, 6, 11}) {
            EXPECT_TRUE(near(rgba_at(p, 1, y), red, tolerance)) << text(rgba_at(p, 1, y));
            EXPECT_TRUE(near(rgba_at(p, 14, y), blue, tolerance)) << text(rgba_at(p, 14, y));
        }
        EXPECT_TRUE(p.opaque());
    }
}

// Each fixture holds a single colour, so one expected value covers all its pixels. Grey is
// repeated in the three colour channels, and alpha is kept apart from colour: {10, 20, 30, 128}
// would read about {5, 10, 15, 128} if the decoder handed out premultiplied values. Even a fully
// clear palette entry keeps its colour, {200, 100, 50, 0}.
TEST(OpenPicture, EveryColourLayoutBecomesEightBitRgba) {
    struct Case {
        const char* file;
        int width, height;
        Rgba pixel;
    };
    const Case cases[] = {
        {"grey.png", 3, 2, {100, 100, 100, 255}},
        {"grey_alpha.png", 3, 2, {100, 100, 100, 50}},
        {"rgba.png", 3, 2, {10, 20, 30, 128}},
        {"palette.png", 3, 2, {200, 100, 50, 255}},
        {"palette_clear.png", 3, 2, {200, 100, 50, 0}},
        // 16-bit samples keep their high byte.
        {"rgb16.png", 5, 3, {0xAB, 0x12, 0xFF, 255}},
        {"grey16_alpha.png", 4, 2, {0x80, 0x80, 0x80, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        imaging::Picture p = imaging::open_picture(picture_fixture(c.file));
        ASSERT_EQ(p.width, c.width);
        ASSERT_EQ(p.height, c.height);
        EXPECT_TRUE(all_pixels(p, c.pixel));
    }
}

// The largest entry stands in the middle of the first icon and at the end of the second. Taking
// the first entry would give 16 x 16 red, and taking the last would give 32 x 32 blue, so neither
// shortcut passes.
TEST(OpenPicture, IconsGiveTheirLargestEntryWhereverItStands) {
    // Entries 16 (red), 48 (green), 32 (blue), in that order in the file.
    imaging::Picture icon = imaging::open_picture(picture_fixture("sizes.ico"));
    EXPECT_EQ(icon.width, 48);
    EXPECT_EQ(icon.height, 48);
    EXPECT_TRUE(all_pixels(icon, {0, 255, 0, 255}));
    // The program's own icon: five entries, the 256 x 256 one last.
    imaging::Picture own = imaging::open_picture(fs::path(VELLUMRY_SOURCE_DIR) / "assets" / "vellumry.ico");
    EXPECT_EQ(own.width, 256);
    EXPECT_EQ(own.height, 256);
}

TEST(ResizePicture, GivesExactlyTheAskedSizeUpDownAndMixed) {
    struct Case {
        int from_w, from_h, to_w, to_h;
    };
    // Several cases shrink one axis while the other grows: 1000 x 3 to 3 x 1000 divides the width
    // by about 333 and multiplies the height by as much. The case 1280 x 800 to 1279 x 801 moves
    // each axis by one pixel, in opposite directions.
    const Case cases[] = {
        {16, 12, 1, 1},      {16, 12, 160, 120},  {16, 12, 7, 300},   {3, 2, 1280, 800},
        {1000, 3, 3, 1000},  {101, 99, 100, 100}, {1280, 800, 1279, 801},
        // Shrink factors past what a plain Lanczos3 pass accepts.
        {3840, 4, 7, 4},     {3, 2160, 3, 1},     {3840, 2160, 1280, 800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from_w) + "x" + std::to_string(c.from_h) + " -> " + std::to_string(c.to_w) + "x" +
                     std::to_string(c.to_h));
        // The colour is tried opaque and at alpha 77, and must come back exactly both times.
        // Rounding to eight bits in between would show: 200 * 77 / 255 is kept as 60, and 60 * 255
        // / 77 comes back as 199.
        for (const Rgba& colour : {Rgba{12, 200, 99, 255}, Rgba{12, 200, 99, 77}}) {
            imaging::Picture out = imaging::resize_picture(uniform(c.from_w, c.from_h, colour), c.to_w, c.to_h);
            ASSERT_EQ(out.width, c.to_w);
            ASSERT_EQ(out.height, c.to_h);
            ASSERT_EQ(out.rgba.size(), out.byte_size());
            // A uniform picture stays uniform: no ringing, no dark or light edges.
            EXPECT_TRUE(all_pixels(out, colour));
        }
    }
}

TEST(ResizePicture, KeepsLeftAndRightAndScalesEachAxisOnItsOwn) {
    imaging::Picture sample = imaging::open_picture(picture_fixture("sample.png"));
    // From 16 x 12, these sizes grow both axes four times, then halve the width while the height
    // grows eightfold, then widen tenfold while the height falls to a quarter. A scaler that used
    // one factor for both axes, or mixed them up, would miss the size or the colours.
    for (auto [w, h] : {std::pair{64, 48}, std::pair{8, 96}, std::pair{160, 3}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        imaging::Picture out = imaging::resize_picture(sample, w, h);
        // Lanczos3 reaches a few source pixels across the middle: allow its faint lobe.
        for (int y : {0, h / 2, h - 1}) {
            EXPECT_TRUE(near(rgba_at(out, 0, y), red, 2)) << text(rgba_at(out, 0, y));
            EXPECT_TRUE(near(rgba_at(out, w - 1, y), blue, 2)) << text(rgba_at(out, w - 1, y));
        }
    }
}

TEST(ResizePicture, TransparentPixelsLendNoColour) {
    // Opaque red beside fully transparent green: scaled without premultiplied alpha, the edge
    // pixels would turn brownish green.
    imaging::Picture in = halves(20, 10, 10, {255, 0, 0, 255}, {0, 255, 0, 0});
    // The first size shrinks both axes. The second stretches the width alone and leaves the height
    // at 10.
    for (auto [w, h] : {std::pair{7, 5}, std::pair{53, 10}}) {
        imaging::Picture out = imaging::resize_picture(in, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                Rgba c = rgba_at(out, x, y);
                // Nearly clear pixels are skipped because their colour is mostly rounding: at
                // alpha 3, one step of a premultiplied eight-bit value stands for 85 colour
                // levels. For the others the expected value borrows the pixel's own alpha, so only
                // the colour is judged.
                if (c[3] >= 8) {
                    EXPECT_TRUE(near(c, {255, 0, 0, c[3]}, 2)) << x << "," << y << " " << text(c);
                }
            }
        EXPECT_EQ(rgba_at(out, 0, 0), (Rgba{255, 0, 0, 255}));
        // Only alpha is checked on the clear side, since a fully transparent pixel shows no
        // colour.
        EXPECT_EQ(rgba_at(out, w - 1, 0)[3], 0);
    }
}

TEST(ResizePicture, RefusesEmptySourcesAndSizesBelowOnePixel) {
    imaging::Picture p = uniform(4, 4, {1, 2, 3, 255});
    for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-5, 10}})
        EXPECT_THROW(imaging::resize_picture(p, w, h), core::Error) << w << "x" << h;
    EXPECT_THROW(imaging::resize_picture(imaging::Picture(), 10, 10), core::Error);
    // A picture whose buffer is one byte shorter than its 4 x 4 size calls for. It has to be
    // refused before scaling, because reading its last pixel would run past the end of the buffer.
    imaging::Picture malformed = p;
    malformed.rgba.pop_back();
    EXPECT_THROW(imaging::resize_picture(malformed, 10, 10), core::Error);
}

TEST(ResizePicture, TheQuickScalerForSmallPicturesAgreesWithTheGeneralOne) {
    // A smooth gradient with varying alpha, large enough to take the general road (libvips, or our
    // Lanczos3 on every core).
    imaging::Picture source(1200, 1000);
    // Red follows x, green follows y, and alpha rises from 128 at the left edge to 255 at the
    // right. Blue wraps from 255 to 0, first where x + y reaches 256, so the two scalers also have
    // to agree around sharp steps.
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x) {
            std::uint8_t* p = source.pixel(x, y);
            p[0] = static_cast<std::uint8_t>(x * 255 / 1199);
            p[1] = static_cast<std::uint8_t>(y * 255 / 999);
            p[2] = static_cast<std::uint8_t>((x + y) % 256);
            p[3] = static_cast<std::uint8_t>(128 + (x * 127 / 1199));
        }
    // This guards the comparison below: if the size counted as small, resize_picture could use the
    // quick scaler too, and the test would compare that scaler with itself.
    ASSERT_FALSE(imaging::detail::small_scale(source, 300, 200));
    imaging::Picture general = imaging::resize_picture(source, 300, 200);
    imaging::Picture quick = imaging::detail::lanczos3_small(source, /*opaque=*/false, 300, 200);
    int worst = 0;
    // A border of three pixels is left out, so the test makes no claim about how the two scalers
    // treat the picture's edges.
    for (int y = 3; y < 197; ++y)
        for (int x = 3; x < 297; ++x)
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(int(general.pixel(x, y)[c]) - int(quick.pixel(x, y)[c])));
    EXPECT_LE(worst, 3);
}

// The size limit test relies on flat_png for a picture that must be refused. Decoding a smaller
// one in full shows that the maker writes valid files, so that a refusal there comes from the size
// and not from a damaged file.
TEST(OpenPicture, TheHugeTestPictureIsARealPicture) {
    // The same maker at a size that repeats its run of rows several times, with a remainder.
    testing_support::TempDir dir;
    write_bytes(dir / "flat.png", testing_support::flat_png(4000, 3000, {12, 200, 99, 255}));
    imaging::Picture whole = imaging::open_picture(dir / "flat.png");
    ASSERT_EQ(whole.width, 4000);
    ASSERT_EQ(whole.height, 3000);
    EXPECT_TRUE(all_pixels(whole, {12, 200, 99, 255}));
}

TEST(OpenPictureWithin, APictureThatFitsGivesExactlyWhatOpenPictureGives) {
    std::vector<std::string> files = {"sizes.ico", "rgba.png", "palette_clear.png", "grey16_alpha.png"};
    // Taking the samples from the extension list means that a newly supported format is covered
    // here without touching this test.
    for (const std::string& ext : imaging::known_picture_extensions()) files.push_back("sample" + ext);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        imaging::Picture whole = imaging::open_picture(picture_fixture(file));
        // The first bound equals the picture's own size, the tightest that still fits, and the
        // second is far larger. In neither case may the picture be rescaled or enlarged, hence the
        // exact comparison of bytes.
        for (imaging::PictureSize bound : {imaging::PictureSize{whole.width, whole.height}, imaging::PictureSize{1600, 1000}}) {
            imaging::Picture within = imaging::open_picture_within(picture_fixture(file), bound);
            ASSERT_EQ(within.width, whole.width);
            ASSERT_EQ(within.height, whole.height);
            EXPECT_TRUE(within.rgba == whole.rgba);
        }
    }
}
