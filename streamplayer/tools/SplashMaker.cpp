// Draws the player's splash pictures at build time: a calm diagonal gradient with a soft grid
// of dots, one PNG per picture size, named by resource number.
//
//     SplashMaker <folder>   writes <folder>/130.png, 131.png and 132.png
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Picture {
    int number;
    int width;
    int height;
};

constexpr Picture kPictures[] = {{130, 3840, 2160}, {131, 1366, 768}, {132, 1920, 1200}};

// The colours at the top-left and bottom-right corners.
constexpr double kFrom[3] = {16, 28, 52};
constexpr double kTo[3] = {26, 84, 104};
constexpr int kDotSpacing = 48;
constexpr double kDotRadius = 2.5;
constexpr double kDotLift = 18;

std::vector<uint8_t> Draw(int width, int height) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    const double span = static_cast<double>(width) + height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double t = (x + y) / span;
            // Distance to the nearest grid point, measured from the centre so that every size
            // shows the same pattern in its middle, which is the part the window shows.
            const double dx = std::remainder(x - width / 2.0, kDotSpacing);
            const double dy = std::remainder(y - height / 2.0, kDotSpacing);
            const double d = std::sqrt(dx * dx + dy * dy);
            const double lift = d < kDotRadius       ? kDotLift
                                : d < kDotRadius + 1 ? kDotLift * (kDotRadius + 1 - d)
                                                     : 0;
            uint8_t* pixel = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            for (int c = 0; c < 3; ++c) {
                pixel[c] = static_cast<uint8_t>(std::lround(kFrom[c] + (kTo[c] - kFrom[c]) * t + lift));
            }
        }
    }
    return rgb;
}

bool Write(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) == 0) {
        std::fprintf(stderr, "SplashMaker: %s: %s\n", path.c_str(), image.message);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: SplashMaker <folder>\n");
        return 2;
    }
    for (const Picture& picture : kPictures) {
        const std::string path = std::string(argv[1]) + "/" + std::to_string(picture.number) + ".png";
        if (!Write(path, picture.width, picture.height, Draw(picture.width, picture.height))) return 1;
    }
    return 0;
}
