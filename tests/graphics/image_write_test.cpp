/*
 * Checks write_png_file against a real file system, with the save area redirected into a temporary
 * folder. The fixture points XDG_DATA_HOME and the game folders there before each test and puts
 * the environment back afterwards. One test reads a written image back through ReadPNG; the other
 * makes writes fail and checks that an existing file keeps its bytes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "image_test_util.h"
#include "zarnith/files/game_folders.h"
#include "zarnith/graphics/image_codec.h"

namespace {

namespace fs = std::filesystem;

// A game in a temporary folder whose save area is <root>/xdg/PngTest/.
class WritePNG : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        root_ = fs::temp_directory_path() / ("zarnith_png_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "game");
        const char* xdg = std::getenv("XDG_DATA_HOME");
        hadXdg_ = xdg != nullptr;
        // Copied into a string because the setenv below may invalidate the pointer from getenv.
        if (xdg) oldXdg_ = xdg;
        ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
        GameFolders_Reset();
        GameFolders_SetDataFile((root_ / "game" / "data.win").c_str());
        GameFolders_SetGameName("PngTest");
        save_ = root_ / "xdg" / "PngTest";
    }
    void TearDown() override {
        GameFolders_Reset();
        // The flag tells an unset variable from one set to an empty string.
        if (hadXdg_)
            ::setenv("XDG_DATA_HOME", oldXdg_.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        fs::remove_all(root_);
    }
    static Bytes ReadFile(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path root_, save_;
    std::string oldXdg_;
    bool hadXdg_ = false;
};

TEST_F(WritePNG, RoundTripsIntoAMissingFolder) {
    Bytes rgba;
    // Pixel 0 is (0, 255, 0, 0), so colour under zero alpha must survive the round trip. Alpha
    // wraps from i = 24, where 264 is stored as 8.
    for (int i = 0; i < 7 * 5; ++i)
        rgba.insert(rgba.end(), {std::uint8_t(i * 7), std::uint8_t(255 - i), std::uint8_t(i * 3), std::uint8_t(i * 11)});
    ASSERT_TRUE(write_png_file("shots/deep/a.png", rgba.data(), 7, 5));
    const fs::path target = save_ / "shots" / "deep" / "a.png";
    ASSERT_TRUE(fs::exists(target));
    Bytes file = ReadFile(target);
    int w = 0, h = 0;
    std::uint8_t* pixels = ReadPNG(file.data(), static_cast<int>(file.size()), &w, &h, false);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(HexDiff(rgba, pixels, rgba.size()), "");
    // Release comes after the comparison, which still reads the pixels.
    ReadPNG_Release();
    EXPECT_EQ(fs::directory_iterator(save_ / "shots" / "deep")->path().filename(), "a.png");  // nothing left beside it
}

TEST_F(WritePNG, FailuresLeaveAnExistingFileWhole) {
    fs::create_directories(save_);
    const fs::path target = save_ / "keep.png";
    { std::ofstream(target, std::ios::binary) << "old"; }
    // The pixel is valid, so each call below fails because of its other arguments.
    const std::uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_FALSE(write_png_file("keep.png", pixel, 0, 1));
    EXPECT_FALSE(write_png_file("keep.png", nullptr, 1, 1));
    EXPECT_FALSE(write_png_file(nullptr, pixel, 1, 1));
    EXPECT_FALSE(write_png_file("", pixel, 1, 1));
    EXPECT_EQ(ReadFile(target), (Bytes{'o', 'l', 'd'}));
    EXPECT_FALSE(write_png_file("keep.png/x.png", pixel, 1, 1));  // a file in the way
    // Names that leave the save area are refused by the sandbox.
    EXPECT_FALSE(write_png_file("../escape.png", pixel, 1, 1));
    // From the save folder PngTest, "../" would land here in xdg.
    EXPECT_FALSE(fs::exists(root_ / "xdg" / "escape.png"));
}

}  // namespace
