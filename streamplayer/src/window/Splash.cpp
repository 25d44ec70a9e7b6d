/*
 * Decodes the splash pictures from PNG files into RGBA through libpng's simplified reading API and
 * picks which of the three to show for a client size. LoadPngBitmap builds the file path from the
 * folder of the running module and hands it to LoadPngFile. LoadPngFile reads the header first and
 * refuses a bad size before it allocates the pixel buffer; only then does it decode.
 */
#include "window/Splash.h"

#include <png.h>

#include "platform/Process.h"

namespace {

constexpr png_uint_32 kSideLimit = 8192;

}  // namespace

std::optional<PngBitmap> LoadPngFile(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
    // Checking the size before resize bounds the buffer at 8192 * 8192 * 4 bytes (256 MiB). The
    // header read has already succeeded, so the image must be freed here by hand.
    if (image.width == 0 || image.height == 0 || image.width > kSideLimit || image.height > kSideLimit) {
        png_image_free(&image);
        return std::nullopt;
    }
    // The format is set after the header read, so libpng converts any PNG kind to 8-bit RGBA.
    // PNG_IMAGE_SIZE is then width * height * 4, and the row stride of 0 in the finish read means
    // packed rows.
    image.format = PNG_FORMAT_RGBA;
    PngBitmap bitmap;
    bitmap.width = static_cast<int>(image.width);
    bitmap.height = static_cast<int>(image.height);
    bitmap.rgba.resize(PNG_IMAGE_SIZE(image));
    // A damaged file fails here, after the header read well; libpng frees the image itself.
    if (png_image_finish_read(&image, nullptr, bitmap.rgba.data(), 0, nullptr) == 0) return std::nullopt;
    return bitmap;
}

std::optional<PngBitmap> LoadPngBitmap(int resourceNumber) {
    const std::string folder = platform::ModuleDirectory(reinterpret_cast<const void*>(&LoadPngBitmap));
    if (folder.empty()) return std::nullopt;
    return LoadPngFile(folder + "/resources/" + std::to_string(resourceNumber) + ".png");
}

// The bounds are inclusive. For example, 1366x768 gives the small picture, 1600x900 the medium one
// (900 > 768 but neither side passes 1920x1200), and 2560x1440 the large one.
int SplashPictureFor(int clientWidth, int clientHeight) {
    if (clientHeight > 768 || clientWidth > 1366) {
        return clientHeight > 1200 || clientWidth > 1920 ? kSplashLarge : kSplashMedium;
    }
    return kSplashSmall;
}
