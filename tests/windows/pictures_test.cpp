// Pictures through the Windows Imaging Component: the formats the Windows build takes, file names,
// truncated files and a header claiming too many pixels, and the shrink to a bound by our own Lanczos3.
// The tests every system shares (formats, colour layouts, icons' largest entries, scaling) are in
// unit/picture_common_test.cpp, which runs here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "core/error.hpp"
#include "imaging/picture.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using testing_support::picture_fixture;
using testing_support::read_bytes;
using testing_support::all_pixels;
using testing_support::Rgba;
using testing_support::rgba_at;
using testing_support::text;
using testing_support::write_bytes;

namespace {

const Rgba red{255, 0, 0, 255};


// The error text of opening `path` within `bound`, or a failure when it decodes.
std::string refusal(const fs::path& path, imaging::PictureSize bound = {}) {
    try {
        imaging::Picture p = imaging::open_picture_within(path, bound);
        return "decoded to " + std::to_string(p.width) + "x" + std::to_string(p.height);
    } catch (const core::MissingFileError& e) {
        return std::string("reported as missing: ") + e.what();
    } catch (const core::Error& e) {
        return e.what();
    }
}

} // namespace

// Each of them decodes its sample (KnownPictureExtensions in picture_common_test.cpp, run here too).
TEST(WicPictures, TheKnownFormatsAreThoseEveryWindowsDecodes) {
    const auto& extensions = imaging::known_picture_extensions();
    EXPECT_EQ(std::set<std::string>(extensions.begin(), extensions.end()),
              (std::set<std::string>{".png", ".jpg", ".jpeg", ".gif", ".bmp", ".ico", ".tif", ".tiff"}));
}

TEST(WicPictures, ReadsByContentWhateverTheFileIsCalled) {
    testing_support::TempDir dir;
    // Chinese, blanks and brackets (which mean something to some loaders when they see a file name).
    const std::pair<const char*, std::u8string> copies[] = {
        {"sample.png", u8"壁紙 [1].jpg"},
        {"sample.ico", u8"圖示[0] x.ico"},
        {"sample.bmp", u8"no_extension"},
    };
    for (const auto& [fixture, name] : copies) {
        SCOPED_TRACE(fixture);
        const fs::path path = dir.path() / fs::path(name);
        write_bytes(path, read_bytes(picture_fixture(fixture)));
        ASSERT_TRUE(fs::is_regular_file(path));
        imaging::Picture p = imaging::open_picture(path);
        EXPECT_EQ(p.width, 16);
        EXPECT_EQ(rgba_at(p, 1, 1), red);
    }
    // A missing file is named as the program writes text (UTF-8).
    try {
        imaging::open_picture(dir.path() / fs::path(u8"不在這裡.png"));
        ADD_FAILURE() << "no error for a missing file";
    } catch (const core::MissingFileError& e) {
        EXPECT_NE(std::string(e.what()).find("不在這裡.png"), std::string::npos) << e.what();
    }
}

TEST(WicPictures, TruncatedAndBrokenFilesAreRefusedNamingTheFile) {
    testing_support::TempDir dir;
    const std::string png = read_bytes(picture_fixture("sample.png"));
    const std::string jpeg = read_bytes(picture_fixture("sample.jpg"));
    const std::string bmp = read_bytes(picture_fixture("sample.bmp"));
    const std::string gif = read_bytes(picture_fixture("sample.gif"));
    const std::string ico = read_bytes(picture_fixture("sizes.ico"));
    const std::pair<const char*, std::string> bad[] = {
        {"header_only.png", png.substr(0, 33)},
        {"cut_in_data.png", png.substr(0, png.size() - 20)},
        {"cut_in_header.jpg", jpeg.substr(0, 40)},
        {"cut_in_data.jpg", jpeg.substr(0, jpeg.size() - 40)},
        {"cut_in_data.gif", gif.substr(0, gif.size() - 12)},
        {"cut_in_data.bmp", bmp.substr(0, bmp.size() / 2)},
        {"cut_in_entries.ico", ico.substr(0, ico.size() / 2)},
        {"broken.ico", std::string("\0\0\1\0\1\0", 6) + std::string(40, '\x7f')},
        {"broken.bmp", "BM" + std::string(60, '\0')},
        {"notes.png", "just some text\n"},
        {"empty.png", ""},
    };
    for (const auto& [name, bytes] : bad) {
        SCOPED_TRACE(name);
        write_bytes(dir / name, bytes);
        std::string why = refusal(dir / name);
        EXPECT_NE(why.find((dir / name).string()), std::string::npos) << why;
    }
}

TEST(WicPictures, AFolderAndAFilePastTheByteLimitAreRefused) {
    testing_support::TempDir dir;
    fs::create_directory(dir / "folder.png");
    write_bytes(dir / "long.png", read_bytes(picture_fixture("sample.png")));
    fs::resize_file(dir / "long.png", imaging::max_picture_file_bytes + 1); // sparse: nothing written
    const std::pair<const char*, const char*> cases[] = {
        {"folder.png", "folder.png"},
        {"long.png", "more than the 268435456 bytes (256 MiB) a picture file may have"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        std::string why = refusal(dir / name);
        EXPECT_NE(why.find((dir / name).string()), std::string::npos) << why;
        EXPECT_NE(why.find(reason), std::string::npos) << why;
        EXPECT_EQ(why.find("decoded to"), std::string::npos) << why;
    }
}

TEST(WicPictures, AHeaderClaimingTooManyPixelsIsRefusedBeforeAnyPixel) {
    testing_support::TempDir dir;
    // A real PNG of 30000 x 30000 (3 MB; 3.6 GB as RGBA, which no decode of it could hold), and the
    // sample JPEG with its frame header saying 30000 x 30000.
    write_bytes(dir / "huge.png", testing_support::flat_png(30000, 30000, {1, 2, 3, 255}));
    std::string huge_jpeg = read_bytes(picture_fixture("sample.jpg"));
    std::size_t frame = huge_jpeg.find("\xff\xc0");
    ASSERT_NE(frame, std::string::npos);
    huge_jpeg.replace(frame + 5, 4, std::string("\x75\x30\x75\x30", 4));
    write_bytes(dir / "huge.jpg", huge_jpeg);
    // Headers of 30000 x 30000 with no picture behind them: a decoder let at them would fail otherwise.
    write_bytes(dir / "claims.png", testing_support::png_detail::rgb_png(30000, 30000, "no pixels here"));
    // The icon's PNG-coded entry (48 x 48; the others are bitmaps) made to claim 30000 x 30000.
    std::string claims_ico = read_bytes(picture_fixture("sizes.ico"));
    const std::size_t png_entry = claims_ico.find("\x89PNG\r\n\x1a\n");
    ASSERT_NE(png_entry, std::string::npos);
    claims_ico.replace(png_entry + 16, 8, std::string("\0\0\x75\x30\0\0\x75\x30", 8));
    write_bytes(dir / "claims.ico", claims_ico);
    // The sample GIF (16 x 12) with a second frame claiming 30000 x 30000 behind its first.
    std::string claims_gif = read_bytes(picture_fixture("sample.gif"));
    ASSERT_EQ(claims_gif.back(), '\x3b');
    claims_gif.insert(claims_gif.size() - 1, std::string("\x2c\0\0\0\0\x30\x75\x30\x75\0\x02\x02\x44\x01\0", 15));
    write_bytes(dir / "claims.gif", claims_gif);
    for (const char* name : {"huge.png", "huge.jpg", "claims.png", "claims.ico", "claims.gif"})
        for (imaging::PictureSize bound : {imaging::PictureSize{}, imaging::PictureSize{1600, 1000}}) {
            SCOPED_TRACE(std::string(name) + (bound.empty() ? "" : " within 1600x1000"));
            std::string why = refusal(dir / name, bound);
            EXPECT_NE(why.find((dir / name).string()), std::string::npos) << why;
            EXPECT_NE(why.find("the picture is 30000x30000 pixels, more than the 100000000 pixels a picture may have"),
                      std::string::npos)
                << why;
        }
}

TEST(WicPictures, ALargerPictureIsShrunkToTheBoundByOurLanczos3) {
    testing_support::TempDir dir;
    const int width = 1200, height = 750;
    write_bytes(dir / "gradient.png", testing_support::png_of_rows(width, height, [&](int y) {
                    std::string row;
                    for (int x = 0; x < width; ++x) {
                        row += static_cast<char>(x * 255 / (width - 1));
                        row += static_cast<char>(y * 255 / (height - 1));
                        row += static_cast<char>((x + y) * 255 / (width + height - 2));
                    }
                    return row;
                }));
    write_bytes(dir / "flat.png", testing_support::flat_png(width, height, {12, 200, 99, 255}));
    const imaging::Picture whole = imaging::open_picture(dir / "gradient.png");
    ASSERT_EQ(whole.width, width);
    struct Case {
        imaging::PictureSize bound, expected;
    };
    const Case cases[] = {
        {{600, 400}, {600, 400}}, {{800, 5000}, {800, 750}}, {{5000, 166}, {1200, 166}}, {{1600, 1000}, {1200, 750}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bound.width) + "x" + std::to_string(c.bound.height));
        imaging::Picture shrunk = imaging::open_picture_within(dir / "gradient.png", c.bound);
        ASSERT_EQ(shrunk.width, c.expected.width);
        ASSERT_EQ(shrunk.height, c.expected.height);
        // Shrunk from the whole decode in one step; a picture that fits is the whole decode itself.
        const bool fits = c.expected == imaging::PictureSize{width, height};
        EXPECT_TRUE(shrunk.rgba == (fits ? whole : imaging::resize_picture(whole, c.expected.width, c.expected.height)).rgba);
        EXPECT_TRUE(all_pixels(imaging::open_picture_within(dir / "flat.png", c.bound), {12, 200, 99, 255}))
            << "a flat colour stays exactly flat";
    }
}
