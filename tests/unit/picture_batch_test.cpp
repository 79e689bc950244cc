// Pictures decoded ahead on a thread of their own: each request gives what decoding it on the spot
// gives, its failure included, once; what was not asked for, or was taken already, is left to the
// caller. Built on Linux and for Windows (under wine).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "imaging/picture.hpp"
#include "imaging/picture_batch.hpp"
#include "support/pictures.hpp"
#include "support/temp_dir.hpp"

using testing_support::picture_fixture;
using testing_support::utf8;

namespace {

bool same(const imaging::Picture& a, const imaging::Picture& b) {
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

} // namespace

TEST(PictureBatch, EachRequestGivesWhatDecodingItThereGivesOnce) {
    const std::string png = utf8(picture_fixture("sample.png"));
    const std::string ico = utf8(picture_fixture("sizes.ico"));
    imaging::PictureBatch batch({{ico}, {png, 40, 30}, {png, 7, 9}, {ico, 16, 16}});
    // Taken in another order than asked.
    struct Case {
        std::string path;
        int width, height;
        imaging::Picture expected;
    };
    const Case cases[] = {
        {png, 7, 9, imaging::open_picture_resized(png, 7, 9)},
        {ico, 0, 0, imaging::open_picture(ico)},
        {ico, 16, 16, imaging::open_picture_resized(ico, 16, 16)},
        {png, 40, 30, imaging::open_picture_resized(png, 40, 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        std::optional<imaging::Picture> got = batch.take(c.path, c.width, c.height);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(same(*got, c.expected));
        EXPECT_FALSE(batch.take(c.path, c.width, c.height).has_value()) << "given twice";
    }
    // Another size of a requested file, or a file not requested: the caller decodes it.
    EXPECT_FALSE(batch.take(png, 41, 30).has_value());
    EXPECT_FALSE(batch.take(utf8(picture_fixture("rgba.png"))).has_value());
}

TEST(PictureBatch, AFailureIsRaisedAtItsTakingAndTheOthersStillCome) {
    testing_support::TempDir dir;
    const std::string broken = utf8(dir / "broken.png"), missing = utf8(dir / "missing.png");
    testing_support::write_bytes(broken, "not a picture");
    const std::string png = utf8(picture_fixture("sample.png"));
    imaging::PictureBatch batch({{broken, 10, 10}, {missing}, {png, 5, 5}});
    for (const std::string& path : {broken, missing}) {
        int width = path == broken ? 10 : 0;
        try {
            batch.take(path, width, width);
            ADD_FAILURE() << path << " decoded";
        } catch (const core::Error& e) {
            // The same failure as decoding it there.
            try {
                if (width) imaging::open_picture_resized(path, width, width);
                else imaging::open_picture(path);
                ADD_FAILURE() << path << " decodes on the spot";
            } catch (const core::Error& direct) {
                EXPECT_STREQ(e.what(), direct.what());
            }
        }
    }
    std::optional<imaging::Picture> got = batch.take(png, 5, 5);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(same(*got, imaging::open_picture_resized(png, 5, 5)));
}

// A batch dropped with pictures not taken (a start that failed half-way) stops its thread and leaves
// the rest undecoded.
TEST(PictureBatch, ADroppedBatchStopsWithPicturesNotTaken) {
    const std::string png = utf8(picture_fixture("sample.png"));
    std::vector<imaging::PictureBatch::Request> many;
    for (int size = 1; size <= 400; ++size) many.push_back({png, size, size});
    imaging::Picture first = imaging::open_picture_resized(png, 1, 1);
    {
        imaging::PictureBatch batch(std::move(many));
        std::optional<imaging::Picture> got = batch.take(png, 1, 1);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(same(*got, first));
    }
}
