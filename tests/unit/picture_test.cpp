// The picture entry where libpng and the libvips module decode: file names, open files and descriptors,
// odd files (pipes, devices), and the libvips roads of decoding within a bound. Linux only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/error.hpp"
#include "imaging/picture.hpp"
#include "imaging/vips_module.hpp"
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


} // namespace

// A PNG named .jpg and a BMP with no extension decode only if the format is taken from the bytes.
// The red pixel shows that the content really arrived, not just a plausible size.
TEST(OpenPicture, ReadsByContentWhateverTheFileIsCalled) {
    testing_support::TempDir dir;
    // Brackets and a colon mean something to some loaders when they see a file name.
    const std::pair<const char*, const char*> copies[] = {
        {"sample.png", "壁紙 [1].jpg"},
        {"sample.ico", "圖示[0]:x.ico"},
        {"sample.bmp", "no_extension"},
    };
    for (auto [fixture, name] : copies) {
        SCOPED_TRACE(name);
        write_bytes(dir / name, read_bytes(picture_fixture(fixture)));
        imaging::Picture p = imaging::open_picture(dir / name);
        EXPECT_EQ(p.width, 16);
        EXPECT_EQ(rgba_at(p, 1, 1), red);
    }
}

namespace {

// Counts the process's open descriptors through /proc. Listing the folder opens a descriptor that
// is counted as well, so the number is meaningful only when compared with another result of this
// same function.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

} // namespace

TEST(OpenPicture, MissingFilesAndNonPicturesRaiseTheirKindOfError) {
    testing_support::TempDir dir;
    // One successful decode comes before the count, so that whatever the library opens and keeps
    // at its first use is not mistaken for a leak later.
    imaging::open_picture(picture_fixture("sample.png")); // libvips starts once
    const std::size_t descriptors = open_descriptors();
    // A missing file and a missing parent folder must both raise MissingFileError, with the full
    // path in the message.
    for (const fs::path& missing : {dir / "gone.png", dir / "no_folder" / "gone.png"}) {
        try {
            imaging::open_picture(missing);
            ADD_FAILURE() << "no error for " << missing;
        } catch (const core::MissingFileError& e) {
            EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
        }
    }

    // The damaged PNGs are cut from a good one. Its first 33 bytes are the 8-byte signature and
    // the 25-byte IHDR chunk, so a valid header with no pixel data remains. Dropping the last 20
    // bytes removes the 12-byte IEND chunk and 8 bytes before it. The icon's first string is built
    // with an explicit length because it starts with a zero byte, which would otherwise end it at
    // once.
    std::string png = read_bytes(picture_fixture("sample.png"));
    const std::pair<const char*, std::string> bad[] = {
        {"notes.png", "just some text\n"},
        {"empty.png", ""},
        // libvips would happily read these two as one-band "images".
        {"table.csv", "1,2,3\n4,5,6\n"},
        {"matrix.mat", "2 2\n1 2\n3 4\n"},
        {"header_only.png", png.substr(0, 33)},
        {"cut_in_data.png", png.substr(0, png.size() - 20)},
        {"broken.ico", std::string("\0\0\1\0\1\0", 6) + std::string(40, '\x7f')},
        {"broken.bmp", "BM" + std::string(60, '\0')},
    };
    // These files exist, so MissingFileError is the wrong answer for them. It is caught ahead of
    // core::Error, so that it cannot pass for an ordinary decoding failure.
    for (const auto& [name, bytes] : bad) {
        SCOPED_TRACE(name);
        write_bytes(dir / name, bytes);
        try {
            imaging::open_picture(dir / name);
            ADD_FAILURE() << "decoded a file that is no picture";
        } catch (const core::MissingFileError& e) {
            ADD_FAILURE() << "an existing file reported as missing: " << e.what();
        } catch (const core::Error& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << "the error names the file: " << e.what();
        }
    }
    // A folder is not a picture either.
    fs::create_directory(dir / "folder.png");
    EXPECT_THROW(imaging::open_picture(dir / "folder.png"), core::Error);
    // One comparison covers all eleven failed opens above: two missing paths, eight bad files and
    // the folder.
    EXPECT_EQ(open_descriptors(), descriptors) << "a failed decode left a file open";
}

namespace {

// A smooth opaque gradient: what a photograph is like to a scaler.
std::string gradient_png(int width, int height) {
    // Each row is three bytes per pixel with no alpha. Width and height must be at least 2, since
    // each is divided by its size less one. The divisors make every channel end at 255: at 1200 x
    // 750 the last pixel's third channel is (1199 + 749) * 255 / 1948 = 255.
    return testing_support::png_of_rows(width, height, [&](int y) {
        std::string row;
        for (int x = 0; x < width; ++x) {
            row += static_cast<char>(x * 255 / (width - 1));
            row += static_cast<char>(y * 255 / (height - 1));
            row += static_cast<char>((x + y) * 255 / (width + height - 2));
        }
        return row;
    });
}

// The largest difference of any channel between two pictures of one size.
int worst_difference(const imaging::Picture& a, const imaging::Picture& b) {
    // The loop runs over the first picture's bytes and indexes the second with the same positions,
    // so callers must check that the sizes match first.
    int worst = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) worst = std::max(worst, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    return worst;
}

} // namespace

TEST(OpenPicture, OddFilesAndHugePicturesAreRefusedBeforeAnyPixelIsRead) {
    testing_support::TempDir dir;
    imaging::open_picture(picture_fixture("sample.png")); // libvips starts once
    const std::size_t descriptors = open_descriptors();
    // The sample JPEG with its frame header saying 30000 x 30000: only the libvips road reads it.
    std::string huge_jpeg = read_bytes(picture_fixture("sample.jpg"));
    // FF C0 marks a baseline JPEG's frame header. After the two marker bytes come a two-byte
    // length and one byte of precision, so height and width start at offset 5, two bytes each,
    // high byte first. 0x7530 is 30000.
    std::size_t frame = huge_jpeg.find("\xff\xc0");
    ASSERT_NE(frame, std::string::npos);
    huge_jpeg.replace(frame + 5, 4, std::string("\x75\x30\x75\x30", 4));

    // The reason is searched for within the message, so each case has to fail for its own cause
    // and not merely fail.
    struct Case {
        std::string name;
        std::function<fs::path(const fs::path&)> make; // makes the file in the folder, returns its path
        std::string reason;
    };
    // The first two would never finish if read like ordinary files: a pipe without a writer keeps
    // its reader waiting, and /dev/zero has no end. They must be turned away by their kind.
    const Case cases[] = {
        {"named pipe", [](const fs::path& d) { ::mkfifo((d / "pipe.png").c_str(), 0600); return d / "pipe.png"; },
         "not a regular file (a named pipe)"},
        {"link to /dev/zero",
         [](const fs::path& d) { fs::create_symlink("/dev/zero", d / "zero.png"); return d / "zero.png"; },
         "not a regular file (a character device)"},
        {"folder", [](const fs::path& d) { fs::create_directory(d / "folder.png"); return d / "folder.png"; },
         "[Errno 21] Is a directory"},
        {"file past the byte limit",
         [](const fs::path& d) {
             write_bytes(d / "long.png", read_bytes(picture_fixture("sample.png")));
             // One byte past the limit, the smallest length that must be refused. The file still
             // starts with a valid PNG, so only its length can be the cause.
             fs::resize_file(d / "long.png", imaging::max_picture_file_bytes + 1); // sparse: nothing written
             return d / "long.png";
         },
         "more than the 268435456 bytes (256 MiB) a picture file may have"},
        {"PNG of 30000 x 30000, 3 MB",
         [](const fs::path& d) {
             // 30000 x 30000 is 900 million pixels, nine times the limit, and would take 3.6 GB as
             // RGBA, although the file itself is small.
             write_bytes(d / "huge.png", testing_support::flat_png(30000, 30000, {1, 2, 3, 255}));
             return d / "huge.png";
         },
         "the picture is 30000x30000 pixels, more than the 100000000 pixels a picture may have"},
        {"JPEG header of 30000 x 30000",
         [&](const fs::path& d) { write_bytes(d / "huge.jpg", huge_jpeg); return d / "huge.jpg"; },
         "the picture is 30000x30000 pixels, more than the 100000000 pixels a picture may have"},
    };
    for (const Case& c : cases) {
        // The file is made once and then opened under both bounds. Making it inside the inner loop
        // would fail the second time, for example when creating a link that already exists.
        fs::path path = c.make(dir.path());
        // An empty size stands for no bound and selects open_picture. The limits apply to the
        // source picture, so asking for a result within 1600 x 1000 must not get an oversized one
        // through.
        for (imaging::PictureSize bound : {imaging::PictureSize{}, imaging::PictureSize{1600, 1000}}) {
            SCOPED_TRACE(c.name + (bound.empty() ? "" : " within 1600x1000"));
            try {
                imaging::Picture p = bound.empty() ? imaging::open_picture(path) : imaging::open_picture_within(path, bound);
                ADD_FAILURE() << "decoded to " << p.width << "x" << p.height;
            } catch (const core::MissingFileError& e) {
                ADD_FAILURE() << "reported as missing: " << e.what();
            } catch (const core::Error& e) {
                std::string text = e.what();
                EXPECT_NE(text.find(path.string()), std::string::npos) << "the error names the file: " << text;
                EXPECT_NE(text.find(c.reason), std::string::npos) << text;
            }
        }
    }
    EXPECT_EQ(open_descriptors(), descriptors) << "a refusal left a file open";
}

namespace {

// The general road's decode of a PNG within `bound`, the larger pictures shrunk while they stream in
// or decoded whole first.
imaging::Picture decode_png_within(const std::filesystem::path& path, imaging::PictureSize bound, bool streaming) {
    // The descriptor is opened and closed here, around the decode. Closing it before the result is
    // examined keeps it from staying open when the error is thrown.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    imaging::detail::DecodeLimits limits;
    limits.bound = bound;
    // The threshold forces the choice of road whatever the picture's size: at 0 no picture is
    // small enough to be decoded whole, at UINT64_MAX every one is.
    limits.decoded_whole_pixels = streaming ? 0 : UINT64_MAX;
    const std::string no_bytes;
    imaging::Picture out;
    std::string error;
    bool ok = imaging::detail::vips_module().decode(fd, static_cast<int>(imaging::detail::Format::png), &no_bytes,
                                                    &limits, &out, &error);
    ::close(fd);
    if (!ok) throw std::runtime_error(error);
    return out;
}

} // namespace

TEST(OpenPictureWithin, ALargerPictureIsShrunkToTheBoundInEachAxisOnItsOwn) {
    testing_support::TempDir dir;
    write_bytes(dir / "gradient.png", gradient_png(1200, 750));
    write_bytes(dir / "flat.png", testing_support::flat_png(1200, 750, {12, 200, 99, 255}));
    const imaging::Picture whole = imaging::open_picture(dir / "gradient.png");
    struct Road {
        const char* what;
        std::function<imaging::Picture(const std::filesystem::path&, imaging::PictureSize)> decode;
    };
    // The first road leaves the choice to the program. The other two force each way in turn, so
    // both are exercised on the same 1200 x 750 picture whichever one the program would pick.
    const Road roads[] = {
        {"as the program decodes it", [](auto& path, auto bound) { return imaging::open_picture_within(path, bound); }},
        {"decoded whole, then shrunk", [](auto& path, auto bound) { return decode_png_within(path, bound, false); }},
        {"shrunk while it streams in", [](auto& path, auto bound) { return decode_png_within(path, bound, true); }},
    };
    struct Case {
        imaging::PictureSize bound, expected;
    };
    // Each side of the result is the smaller of the picture's and the bound's, and proportions are
    // not kept: 1200 x 750 within 800 x 5000 gives min(1200, 800) = 800 by min(750, 5000) = 750.
    const Case cases[] = {
        {{600, 400}, {600, 400}},     // both axes
        {{800, 5000}, {800, 750}},    // across only
        {{5000, 166}, {1200, 166}},   // down only, far
        {{1199, 749}, {1199, 749}},   // by a pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bound.width) + "x" + std::to_string(c.bound.height));
        // Each road comes close to scaling the whole decoded picture in one step.
        const imaging::Picture one_step = imaging::resize_picture(whole, c.expected.width, c.expected.height);
        for (const Road& road : roads) {
            SCOPED_TRACE(road.what);
            imaging::Picture shrunk = road.decode(dir / "gradient.png", c.bound);
            // These two checks stop the test on a wrong size, which worst_difference below needs
            // because it indexes both buffers alike.
            ASSERT_EQ(shrunk.width, c.expected.width);
            ASSERT_EQ(shrunk.height, c.expected.height);
            EXPECT_TRUE(shrunk.opaque());
            EXPECT_LE(worst_difference(shrunk, one_step), 2);

            // The gradient may differ by 2 levels from the one-step result, but a single colour
            // has no detail to lose, so here any deviation counts as a failure.
            imaging::Picture flat = road.decode(dir / "flat.png", c.bound);
            EXPECT_TRUE(all_pixels(flat, {12, 200, 99, 255})) << "a flat colour stays exactly flat";
        }
    }
}
