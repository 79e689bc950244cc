#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/error.hpp"
#include "imaging/source_cache.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using testing_support::picture_fixture;
using testing_support::read_bytes;
using testing_support::Rgba;
using testing_support::rgba_at;
using testing_support::write_bytes;

namespace {

class SourceCacheTest : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    imaging::SourceCache cache;
    fs::path wallpaper = dir / "wallpaper.bmp";

    // The sample BMP with every pixel byte inverted: the same file size, another picture (cyan
    // and yellow instead of red and blue).
    static std::string inverted_bmp() {
        std::string bytes = read_bytes(picture_fixture("sample.bmp"));
        auto offset = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
        for (size_t i = static_cast<size_t>(offset); i < bytes.size(); ++i) bytes[i] = static_cast<char>(~bytes[i]);
        return bytes;
    }

    // What the user must see: the file decoded afresh and scaled (a bound it fits changes nothing).
    void expect_same_as_fresh_read(int w, int h, imaging::PictureSize bound = {}) {
        imaging::Picture got = cache.resized(wallpaper, w, h, bound);
        imaging::Picture fresh = imaging::open_picture_resized(wallpaper, w, h);
        ASSERT_EQ(got.width, w);
        ASSERT_EQ(got.height, h);
        EXPECT_TRUE(got.rgba == fresh.rgba) << w << "x" << h;
    }
};

} // namespace

TEST_F(SourceCacheTest, EachSizeShowsWhatAFreshReadShowsAndTheFileIsDecodedOnce) {
    write_bytes(wallpaper, read_bytes(picture_fixture("sample.bmp")));
    for (auto [w, h] : {std::pair{40, 30}, std::pair{7, 5}, std::pair{40, 30}, std::pair{333, 2}}) expect_same_as_fresh_read(w, h);
    EXPECT_EQ(cache.decodes(), 1u);

    // Translucent sources take the premultiplied path in both.
    wallpaper = dir / "translucent.png";
    write_bytes(wallpaper, read_bytes(picture_fixture("rgba.png")));
    expect_same_as_fresh_read(9, 4);
    EXPECT_EQ(cache.decodes(), 2u);
}

TEST_F(SourceCacheTest, AChangedFileIsReadAgainHoweverItChanged) {
    const Rgba red{255, 0, 0, 255}, cyan{0, 255, 255, 255};
    write_bytes(wallpaper, read_bytes(picture_fixture("sample.bmp")));
    ASSERT_EQ(rgba_at(cache.resized(wallpaper, 32, 24), 0, 0), red);

    // Rewritten in place with the same size, its modification time put back as it was.
    auto modified = fs::last_write_time(wallpaper);
    write_bytes(wallpaper, inverted_bmp());
    fs::last_write_time(wallpaper, modified);
    EXPECT_EQ(rgba_at(cache.resized(wallpaper, 32, 24), 0, 0), cyan);
    EXPECT_EQ(cache.decodes(), 2u);

    // Replaced by renaming another file over it (as atomic writers do).
    write_bytes(dir / "next.bmp", read_bytes(picture_fixture("sample.bmp")));
    fs::last_write_time(dir / "next.bmp", fs::last_write_time(wallpaper));
    fs::rename(dir / "next.bmp", wallpaper);
    EXPECT_EQ(rgba_at(cache.resized(wallpaper, 32, 24), 0, 0), red);

    // Another picture of another size.
    write_bytes(wallpaper, read_bytes(picture_fixture("sizes.ico")));
    EXPECT_EQ(rgba_at(cache.resized(wallpaper, 32, 24), 0, 0), (Rgba{0, 255, 0, 255}));

    // Another path altogether.
    fs::path other = dir / "other.png";
    write_bytes(other, read_bytes(picture_fixture("grey.png")));
    EXPECT_EQ(rgba_at(cache.resized(other, 5, 5), 4, 4), (Rgba{100, 100, 100, 255}));
    EXPECT_EQ(cache.decodes(), 5u);
}

TEST_F(SourceCacheTest, ErrorsLeaveNothingBehindAndAMendedFileDrawsAgain) {
    write_bytes(wallpaper, read_bytes(picture_fixture("sample.bmp")));
    cache.resized(wallpaper, 10, 10);

    fs::remove(wallpaper);
    EXPECT_THROW(cache.resized(wallpaper, 10, 10), core::MissingFileError);

    write_bytes(wallpaper, "not a picture at all");
    EXPECT_THROW(cache.resized(wallpaper, 10, 10), core::Error);
    EXPECT_THROW(cache.resized(wallpaper, 10, 10), core::Error) << "a bad file is not kept as if it were good";

    write_bytes(wallpaper, read_bytes(picture_fixture("sample.bmp")));
    EXPECT_EQ(rgba_at(cache.resized(wallpaper, 10, 10), 0, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_THROW(cache.resized(wallpaper, 0, 10), core::Error);
}

TEST_F(SourceCacheTest, APictureLargerThanTheScreenIsKeptAtTheScreensSize) {
    // A smooth gradient, larger than the screen in both axes.
    wallpaper = dir / "large.png";
    write_bytes(wallpaper, testing_support::png_of_rows(2400, 1500, [](int y) {
                    std::string row;
                    for (int x = 0; x < 2400; ++x) row += {char(x * 255 / 2399), char(y * 255 / 1499), char(90)};
                    return row;
                }));
    const imaging::Picture whole = imaging::open_picture(wallpaper);
    auto worst_difference = [](const imaging::Picture& a, const imaging::Picture& b) {
        int worst = 0;
        for (size_t i = 0; i < a.rgba.size(); ++i) worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
        return worst;
    };
    const imaging::PictureSize screen{1600, 1000};
    for (auto [w, h] : {std::pair{1280, 800}, std::pair{1600, 1000}, std::pair{700, 900}, std::pair{1800, 1100}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        imaging::Picture got = cache.resized(wallpaper, w, h, screen);
        ASSERT_EQ(got.width, w);
        ASSERT_EQ(got.height, h);
        // The screen-sized decode scaled: close to scaling the whole picture in one step.
        EXPECT_LE(worst_difference(got, imaging::resize_picture(whole, w, h)), 3);
        EXPECT_EQ(cache.kept_size(), screen) << "the cache holds the screen's size, not the picture's";
    }
    EXPECT_EQ(cache.decodes(), 1u);

    // Another screen: decoded again at its size.
    cache.resized(wallpaper, 640, 400, {1280, 800});
    EXPECT_EQ(cache.kept_size(), (imaging::PictureSize{1280, 800}));
    EXPECT_EQ(cache.decodes(), 2u);
    // A screen larger than the picture keeps the picture whole, with the results of a fresh read,
    // and a still larger screen needs no new decode.
    expect_same_as_fresh_read(1000, 700, {3000, 2000});
    EXPECT_EQ(cache.kept_size(), (imaging::PictureSize{2400, 1500}));
    expect_same_as_fresh_read(1300, 500, {3840, 2160});
    EXPECT_EQ(cache.decodes(), 3u);
    // Back to a smaller screen: the whole picture is not kept past it.
    cache.resized(wallpaper, 640, 400, screen);
    EXPECT_EQ(cache.kept_size(), screen);
    EXPECT_EQ(cache.decodes(), 4u);
}
