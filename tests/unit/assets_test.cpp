/*
 * Checks the base64 codec, the JSON text built from asset names, and the two directions between an
 * assets folder and its JSON file. convert_assets packs the folder into build/assets_info.json,
 * and extract_assets writes the entries back as files. The folder tests share a fixture that
 * supplies a temporary directory and a log capture, so they can compare both the bytes on disk and
 * the messages. Refused names are tested in both directions.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "shell/base64_assets_data.hpp"
#include "support/capture_log.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using testing_support::from_utf8;
using testing_support::read_bytes;
using testing_support::write_bytes;

TEST(Base64, EncodesAndDecodesLikeTheStandardAlphabet) {
    // Covers one, two and three trailing bytes, hence two, one and no padding signs: "f" gives
    // "Zg==", "fo" gives "Zm8=". The explicit length 3 keeps the zero byte, which would otherwise
    // end the string.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {std::string("\xff\xfe\x00", 3), "//4A"}, {"\xfb\xef", "++8="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(core::base64_encode(bytes), text);
        EXPECT_EQ(core::base64_decode(text), bytes);
    }
    // Characters outside the alphabet are skipped.
    EXPECT_EQ(core::base64_decode("Zm9v\nYg==\n"), "foob");
    EXPECT_EQ(core::base64_decode("Z m*9v"), "foo");
    // Refused are missing or short padding, a lone digit, which carries only six of a byte's eight
    // bits, and data that goes on after the padding.
    for (const char* bad : {"Zg", "Zg=", "Z", "Zm9vY", "Zg==Zg=="}) EXPECT_THROW(core::base64_decode(bad), core::Error) << bad;
}

TEST(AssetsJson, TextFormIsExact) {
    EXPECT_EQ(shell::assets_json_text({}), "{}");
    EXPECT_EQ(shell::assets_json_text({{"a.png", "QQ=="}, {"圖.ico", "Qg=="}, {"b\"\\.x", ""}}),
              "{\n"
              "    \"a.png\": \"QQ==\",\n"
              "    \"\\u5716.ico\": \"Qg==\",\n"
              "    \"b\\\"\\\\.x\": \"\"\n"
              "}");
    // Outside the basic plane: a surrogate pair, as JSON writes it in ASCII.
    EXPECT_EQ(shell::assets_json_text({{"\xF0\x9F\x98\x80.png", "x"}}), "{\n    \"\\ud83d\\ude00.png\": \"x\"\n}");
}

// GoogleTest builds a new fixture for each test, so no files or log lines carry over. SetUp makes
// build but not assets; tests that need the assets folder beforehand create it themselves.
class AssetsFolder : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    testing_support::CaptureLog log;
    fs::path assets() const { return dir / "assets"; }
    fs::path json() const { return dir / "build/assets_info.json"; }
    void SetUp() override { fs::create_directories(dir / "build"); }
};

TEST_F(AssetsFolder, RoundTripKeepsBytesAndFirstPlaceOfRepeatedNames) {
    fs::create_directories(assets() / "sub");
    // The length 6 keeps the bytes from the embedded zero onwards, so the file is real binary
    // data.
    write_bytes(assets() / "a.png", std::string("\x89PNG\0\1", 6));
    write_bytes(assets() / "README", "no extension");
    write_bytes(assets() / "sub" / "a.png", "newer");
    write_bytes(assets() / "sub" / "c.ico", "c");
    write_bytes(assets() / "sub" / from_utf8("圖示 1.png"), "圖");
    shell::convert_assets(assets(), json());
    std::string text = read_bytes(json());
    // Both a.png files share one entry, because names are stored without their folder. The entry
    // keeps its first place but takes the later content, which is why unpacking yields "newer"
    // below.
    EXPECT_LT(text.find("\"a.png\""), text.find("\"c.ico\"")) << text;
    // A name without an extension is stored with a trailing dot, so README comes back as "README."
    // after unpacking.
    EXPECT_NE(text.find("\"README.\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"\\u5716\\u793a 1.png\""), std::string::npos) << text;
    EXPECT_EQ(log.lines().back(), "[資源轉換器]所有資源已轉換成base64資料。");

    fs::remove_all(assets());
    write_bytes(dir / "other", "");
    fs::create_directories(assets());
    // Unpacking adds to an existing folder without emptying it, so this file must survive.
    write_bytes(assets() / "keep.txt", "stays");
    ASSERT_TRUE(shell::extract_assets(json(), assets()));
    EXPECT_EQ(read_bytes(assets() / "a.png"), "newer");
    EXPECT_EQ(read_bytes(assets() / "README."), "no extension");
    EXPECT_EQ(read_bytes(assets() / "c.ico"), "c");
    EXPECT_EQ(read_bytes(assets() / from_utf8("圖示 1.png")), "圖");
    EXPECT_EQ(read_bytes(assets() / "keep.txt"), "stays");
    EXPECT_FALSE(fs::exists(assets() / "sub"));
    auto lines = log.lines();
    EXPECT_EQ(lines.back(), "[資源解碼器]所有檔案已解碼並儲存至工具根目錄的assets檔案夾!");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "c.ico 解壓完成!"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "圖示 1.png 解壓完成!"), lines.end());
}

TEST_F(AssetsFolder, EmptyObjectMakesTheFolderAndOnlyTheFinalMessage) {
    write_bytes(json(), "{ }");
    EXPECT_TRUE(shell::extract_assets(json(), assets()));
    EXPECT_TRUE(fs::is_directory(assets()));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[資源解碼器]所有檔案已解碼並儲存至工具根目錄的assets檔案夾!"});
}

TEST_F(AssetsFolder, MissingJsonFileIsReportedAsNothingUnpacked) {
    // A missing JSON file is reported by a false result and a log line instead of an exception,
    // and the assets folder is made all the same.
    EXPECT_FALSE(shell::extract_assets(json(), assets()));
    EXPECT_TRUE(fs::is_directory(assets()));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[資源解碼器]找不到assets_info.json檔案"});
}

TEST_F(AssetsFolder, UnsafeOrUnrestorableKeysAreRefusedAndNothingLandsOutside) {
    // The keys contain a path separator, a zero character, no name at all, two dots or no dot. The
    // remaining rows have a value that is no string, a value that is incomplete base64, a top
    // level that is no object, and text that is no JSON.
    const char* bad_members[] = {
        R"({"../evil.png": "QQ=="})", R"({"sub/a.png": "QQ=="})", R"({"sub\\a.png": "QQ=="})",
        R"({"a\u0000.png": "QQ=="})", R"({"": "QQ=="})",          R"({"icon.old.png": "QQ=="})",
        R"({"noext": "QQ=="})",       R"({"a.png": 5})",           R"({"a.png": "Q"})",
        R"([1, 2])",                  R"(not json)",
    };
    for (const char* content : bad_members) {
        write_bytes(json(), content);
        EXPECT_ANY_THROW(shell::extract_assets(json(), assets())) << content;
    }
    // Joined to the assets folder, "../evil.png" would land directly in dir, so that is where to
    // look.
    EXPECT_FALSE(fs::exists(dir / "evil.png"));
    EXPECT_TRUE(fs::is_empty(assets()));
}

TEST_F(AssetsFolder, ExtractStopsAtTheFirstBadKeyKeepingWhatWasWritten) {
    // Entries are written one by one in file order with no rollback: a.png ("QQ==" decodes to "A")
    // stays on disk, the second key throws, and c.png is never reached.
    write_bytes(json(), R"({"a.png": "QQ==", "icon.old.png": "Qg==", "c.png": "Qw=="})");
    EXPECT_THROW(shell::extract_assets(json(), assets()), core::Error);
    EXPECT_EQ(read_bytes(assets() / "a.png"), "A");
    EXPECT_FALSE(fs::exists(assets() / "c.png"));
}

TEST_F(AssetsFolder, ConvertRefusesNamesThatCouldNotBeUnpacked) {
    for (const char* name : {"icon.old.png", ".hidden"}) {
        // Starting from an empty folder makes each name the sole reason for its refusal.
        fs::remove_all(assets());
        fs::create_directories(assets());
        write_bytes(assets() / name, "x");
        EXPECT_THROW(shell::convert_assets(assets(), json()), core::Error) << name;
    }
}

TEST_F(AssetsFolder, ConvertWithoutAssetsWritesAnEmptyObjectAndNeedsTheBuildFolder) {
    // A missing assets folder counts as empty and gives "{}". The folder for the JSON file, in
    // contrast, must already exist, since convert_assets does not create it.
    shell::convert_assets(assets(), json());
    EXPECT_EQ(read_bytes(json()), "{}");
    fs::remove_all(dir / "build");
    EXPECT_ANY_THROW(shell::convert_assets(assets(), json()));
}

TEST_F(AssetsFolder, AFileNamedAssetsStopsTheUnpacking) {
    write_bytes(assets(), "a file");
    write_bytes(json(), R"({"a.png": "QQ=="})");
    EXPECT_ANY_THROW(shell::extract_assets(json(), assets()));
}
