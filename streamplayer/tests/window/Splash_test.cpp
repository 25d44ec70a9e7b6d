/*
 * Checks how the splash picture is chosen from the client size and how PNGs load, from a built
 * resource number or from a file path; each failed load gives an empty optional rather than a
 * partial bitmap.
 */
#include "window/Splash.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Process.h"

namespace {

void FunctionInTheTestBinary() {}

// Builds the path of a built resource, e.g. 131 gives <module directory>/resources/131.png.
std::string ResourcePath(int number) {
    return platform::ModuleDirectory(reinterpret_cast<const void*>(&FunctionInTheTestBinary)) +
           "/resources/" + std::to_string(number) + ".png";
}

TEST(SplashTest, PictureFollowsTheClientSize) {
    // The cases sit on the boundaries: 1366x768 is still small, and one more pixel either way
    // gives medium; 1920x1200 is the last medium, and 1921 or 1201 gives large.
    const struct {
        int width, height, picture;
    } cases[] = {
        {1024, 768, kSplashSmall},   {1366, 768, kSplashSmall},  {800, 600, kSplashSmall},
        {1367, 768, kSplashMedium},  {1366, 769, kSplashMedium}, {1920, 1080, kSplashMedium},
        {1920, 1200, kSplashMedium}, {1921, 1080, kSplashLarge}, {1920, 1201, kSplashLarge},
        {2560, 1440, kSplashLarge},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplashPictureFor(c.width, c.height), c.picture) << c.width << "x" << c.height;
    }
}

TEST(SplashTest, TheBuiltPicturesLoadAtTheirSizes) {
    const struct {
        int number, width, height;
    } pictures[] = {{130, 3840, 2160}, {131, 1366, 768}, {132, 1920, 1200}};
    for (const auto& p : pictures) {
        const std::optional<PngBitmap> bitmap = LoadPngBitmap(p.number);
        ASSERT_TRUE(bitmap) << p.number;
        EXPECT_EQ(bitmap->width, p.width);
        EXPECT_EQ(bitmap->height, p.height);
        // Four bytes per pixel, e.g. 1366 * 768 * 4 = 4196352.
        ASSERT_EQ(bitmap->rgba.size(), static_cast<size_t>(p.width) * p.height * 4);
        // Only the first pixel's alpha is checked.
        EXPECT_EQ(bitmap->rgba[3], 255);  // opaque
    }
}

TEST(SplashTest, AnyFailingStepGivesNoPicture) {
    EXPECT_FALSE(LoadPngBitmap(129));  // no such resource

    std::string pattern = (std::filesystem::temp_directory_path() / "splash_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    std::ifstream source(ResourcePath(131), std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    // Ensures the 100-byte prefix and the half cut both end inside real data.
    ASSERT_GT(png.size(), 1000u);

    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"empty.png", ""},
        {"text.png", "not a picture at all"},
        {"header_only.png", png.substr(0, 100)},  // the size reads well, the pixels are missing
        {"cut.png", png.substr(0, png.size() / 2)},
    };
    for (const auto& f : files) {
        const std::string path = folder + "/" + f.name;
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is loaded.
        std::ofstream(path, std::ios::binary) << f.bytes;
        EXPECT_FALSE(LoadPngFile(path)) << f.name;
    }
    EXPECT_FALSE(LoadPngFile(folder + "/missing.png"));
    std::filesystem::remove_all(folder);
}

}  // namespace
