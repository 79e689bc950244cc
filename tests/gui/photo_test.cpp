/*
 * Checks ui::Photo, an owner of one toolkit image, against a live ui::Host. Pictures are built in
 * memory, given to a Photo, and read back through toolkit commands that use only the image's name,
 * so the toolkit's own state is tested and not just what Photo reports. The first tests cover
 * size, pixels and replacement in place; the later ones follow ownership through scope end, moves,
 * shared pointers and a host that is destroyed first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/pictures.hpp"
#include "ui/host.hpp"
#include "ui/photo.hpp"

using testing_support::halves;
using testing_support::uniform;

namespace {

class PhotoTest : public ::testing::Test {
protected:
    void SetUp() override { host = ui::Host::create(); }

    // Asks the toolkit's list of images, so it also works once the Photo is gone and only its name
    // was kept.
    bool image_exists(const std::string& name) {
        for (const ui::Obj& n : host->call({"image", "names"}).elements())
            if (n.str() == name) return true;
        return false;
    }
    // The answer is "red green blue" without alpha, which is why transparency is read separately.
    std::string get(const ui::Photo& photo, int x, int y) { return host->str({photo.name(), "get", x, y}); }
    bool transparent(const ui::Photo& photo, int x, int y) {
        return host->str({photo.name(), "transparency", "get", x, y}) == "1";
    }

    std::unique_ptr<ui::Host> host;
};

// 5 x 3, every pixel different, the bottom-right one fully transparent.
imaging::Picture gradient() {
    imaging::Picture p(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            std::uint8_t* px = p.pixel(x, y);
            // Red follows x and green follows y, so swapped axes show up: pixel (3, 1) reads "30
            // 150 4".
            px[0] = static_cast<std::uint8_t>(10 * x);
            px[1] = static_cast<std::uint8_t>(100 + 50 * y);
            px[2] = static_cast<std::uint8_t>(x + y);
            px[3] = 255;
        }
    p.pixel(4, 2)[3] = 0;
    return p;
}

} // namespace

TEST_F(PhotoTest, HoldsThePicturesSizeAndPixels) {
    ui::Photo photo(*host, gradient());
    EXPECT_EQ(host->str({"image", "type", photo.name()}), "photo");
    EXPECT_EQ(host->str({"image", "width", photo.name()}), "5");
    EXPECT_EQ(host->str({"image", "height", photo.name()}), "3");
    EXPECT_EQ(photo.width(), 5);
    EXPECT_EQ(photo.height(), 3);
    EXPECT_EQ(get(photo, 0, 0), "0 100 0");
    EXPECT_EQ(get(photo, 3, 1), "30 150 4");
    EXPECT_EQ(get(photo, 4, 0), "40 100 4");
    // The neighbour in the same row is still opaque, so an alpha value written one pixel off would
    // be caught.
    EXPECT_FALSE(transparent(photo, 3, 2));
    EXPECT_TRUE(transparent(photo, 4, 2));
    EXPECT_THROW(ui::Photo(*host, imaging::Picture()), core::Error);
}

TEST_F(PhotoTest, ReplaceTakesTheNewSizeAndPixelsUnderTheSameName) {
    ui::Photo photo(*host, uniform(40, 30, {9, 9, 9, 255}));
    host->call({"canvas", ".c", "-width", 100, "-height", 100});
    // With its top-left corner at 0,0 the item's bounding box equals the image size, which later
    // proves that the canvas followed the replacement.
    host->call({".c", "create", "image", 0, 0, "-anchor", "nw", "-image", photo.name()});
    std::string name = photo.name();

    // Smaller: nothing of the old pixels is left outside the new ones.
    photo.replace(halves(6, 4, 3, {255, 0, 0, 255}, {0, 0, 255, 255}));
    EXPECT_EQ(photo.name(), name);
    EXPECT_EQ(host->str({"image", "width", name}), "6");
    EXPECT_EQ(host->str({"image", "height", name}), "4");
    EXPECT_EQ(get(photo, 0, 3), "255 0 0");
    EXPECT_EQ(get(photo, 5, 0), "0 0 255");
    // The canvas item shows the replaced photo.
    EXPECT_EQ(host->str({".c", "bbox", "all"}), "0 0 6 4");

    // Wider but lower than before, so each dimension has to change on its own.
    photo.replace(uniform(50, 2, {1, 2, 3, 255}));
    EXPECT_EQ(host->str({"image", "width", name}), "50");
    EXPECT_EQ(get(photo, 49, 1), "1 2 3");
}

TEST_F(PhotoTest, TheImageGoesWhenItsOwnerLetsGo) {
    std::string name;
    {
        ui::Photo photo(*host, gradient());
        name = photo.name();
        host->call({"label", ".l", "-image", name});
        ASSERT_TRUE(image_exists(name));
    }
    EXPECT_FALSE(image_exists(name));
    // A widget that still names it does not break.
    host->update();
    EXPECT_TRUE(host->window_exists(".l"));

    // Moves hand the one image over; only the last owner deletes it, once.
    std::vector<std::string> names;
    {
        std::vector<ui::Photo> photos;
        for (int i = 0; i < 5; ++i) {
            photos.emplace_back(*host, uniform(2, 2, {i, i, i, 255}));
            // Names are noted at once; growth of the vector may move the Photos, and the names
            // must survive that.
            names.push_back(photos.back().name());
        }
        ui::Photo first = std::move(photos.front());
        EXPECT_EQ(first.name(), names.front());
        EXPECT_TRUE(image_exists(names.front()));
        first = std::move(photos.back()); // the first image goes now
        EXPECT_FALSE(image_exists(names.front()));
        EXPECT_TRUE(image_exists(names.back()));
        // The last Photo was made with i = 4, hence this colour.
        EXPECT_EQ(get(first, 1, 1), "4 4 4");
    }
    for (const std::string& n : names) EXPECT_FALSE(image_exists(n)) << n;

    // Shared, as widgets hold it: gone with the last holder.
    auto shared = std::make_shared<ui::Photo>(*host, gradient());
    auto holder = shared;
    name = shared->name();
    shared.reset();
    EXPECT_TRUE(image_exists(name));
    holder.reset();
    EXPECT_FALSE(image_exists(name));
}

TEST_F(PhotoTest, APhotoMayOutliveItsHost) {
    auto photo = std::make_unique<ui::Photo>(*host, gradient());
    // The reverse of the usual order: the host dies while the Photo still holds its image name.
    host.reset();
    // Nothing to delete any more, and nothing touched that is gone (the sanitizer build checks).
    photo.reset();
    SUCCEED();
}
