#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "image_test_util.h"
#include "zarnith/graphics/image_codec.h"
#include "zarnith/graphics/image_file_access.h"

namespace {

namespace fs = std::filesystem;

class WritePNG : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("zarnith_png_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        ImageFile_SetAccess(nullptr);
        fs::remove_all(root_);
    }
    static Bytes ReadFile(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path root_;
};

TEST_F(WritePNG, RoundTripsIntoAMissingFolder) {
    Bytes rgba;
    for (int i = 0; i < 7 * 5; ++i) rgba.insert(rgba.end(), {std::uint8_t(i * 7), std::uint8_t(255 - i), std::uint8_t(i * 3), std::uint8_t(i * 11)});
    const fs::path target = root_ / "shots" / "deep" / "a.png";
    ASSERT_TRUE(write_png_file(target.c_str(), rgba.data(), 7, 5));
    ASSERT_TRUE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target.string() + ".part"));
    Bytes file = ReadFile(target);
    int w = 0, h = 0;
    std::uint8_t* pixels = ReadPNG(file.data(), static_cast<int>(file.size()), &w, &h, false);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(HexDiff(rgba, pixels, rgba.size()), "");
    ReadPNG_Release();
}

TEST_F(WritePNG, FailuresLeaveAnExistingFileWhole) {
    const fs::path target = root_ / "keep.png";
    { std::ofstream(target, std::ios::binary) << "old"; }
    const std::uint8_t pixel[4] = {1, 2, 3, 4};
    EXPECT_FALSE(write_png_file(target.c_str(), pixel, 0, 1));
    EXPECT_FALSE(write_png_file(target.c_str(), nullptr, 1, 1));
    EXPECT_FALSE(write_png_file(nullptr, pixel, 1, 1));
    EXPECT_FALSE(write_png_file("", pixel, 1, 1));
    EXPECT_EQ(ReadFile(target), (Bytes{'o', 'l', 'd'}));
    EXPECT_FALSE(write_png_file((root_ / "keep.png" / "x.png").c_str(), pixel, 1, 1));  // a file in the way
}

std::string g_mapped;
bool MapIntoRoot(char* out, int size, const char* name) {
    if (std::string(name).find("..") != std::string::npos) return false;
    std::string path = g_mapped + "/" + name;
    if (static_cast<int>(path.size()) >= size) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

TEST_F(WritePNG, GoesThroughTheInstalledSaveArea) {
    g_mapped = (root_ / "save").string();
    SImageFileAccess access{MapIntoRoot, nullptr, nullptr};
    ImageFile_SetAccess(&access);
    const std::uint8_t pixel[4] = {9, 8, 7, 6};
    EXPECT_TRUE(write_png_file("sub/one.png", pixel, 1, 1));
    EXPECT_TRUE(fs::exists(root_ / "save" / "sub" / "one.png"));
    EXPECT_FALSE(write_png_file("../escape.png", pixel, 1, 1));
    EXPECT_FALSE(fs::exists(root_ / "escape.png"));
}

}  // namespace
