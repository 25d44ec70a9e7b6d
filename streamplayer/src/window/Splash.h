// The splash pictures the window shows while no video is drawn: three sizes, kept as PNG files
// in resources/ beside the program and chosen by the window's client size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PngBitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

enum : int {
    kSplashLarge = 130,   // 3840x2160
    kSplashSmall = 131,   // 1366x768
    kSplashMedium = 132,  // 1920x1200
};

// Decodes a PNG file into RGBA; none when the file is missing, is not a PNG, is damaged or
// is larger than 8192 pixels on a side.
std::optional<PngBitmap> LoadPngFile(const std::string& path);

// The picture "<folder of the program>/resources/<number>.png"; none when any step fails.
std::optional<PngBitmap> LoadPngBitmap(int resourceNumber);

// The picture for a client area: the small one up to 1366x768, the medium one up to
// 1920x1200, the large one beyond.
int SplashPictureFor(int clientWidth, int clientHeight);
