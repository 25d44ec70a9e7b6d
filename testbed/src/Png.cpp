#include "testbed/Png.h"

#include <png.h>
#include <qrencode.h>

#include <memory>
#include <stdexcept>

namespace testbed {

std::string EncodeRgbPng(int width, int height, const std::vector<unsigned char>& rgb) {
    if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * height * 3) {
        throw std::runtime_error("png: the pixels do not match the size");
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
        throw std::runtime_error("png: cannot size a PNG");
    }
    std::string png(size, '\0');
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr)) {
        throw std::runtime_error("png: cannot encode a PNG");
    }
    png.resize(size);
    return png;
}

std::string QrCodePng(const std::string& text, int scale) {
    // Byte mode keeps the payment data exactly as given, whatever characters it holds.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return {};
    constexpr int kQuietZone = 4;
    const int modules = code->width + 2 * kQuietZone;
    const int side = modules * scale;
    std::vector<unsigned char> rgb(static_cast<size_t>(side) * side * 3, 0xFF);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            if (!(code->data[y * code->width + x] & 1)) continue;
            for (int py = 0; py < scale; ++py) {
                const size_t row = static_cast<size_t>((y + kQuietZone) * scale + py) * side;
                for (int px = 0; px < scale; ++px) {
                    const size_t pixel = (row + (x + kQuietZone) * scale + px) * 3;
                    rgb[pixel] = rgb[pixel + 1] = rgb[pixel + 2] = 0;
                }
            }
        }
    }
    return EncodeRgbPng(side, side, rgb);
}

}  // namespace testbed
