/*
 * Reads the text of a QR code from an image, either raw 8-bit greyscale pixels or an encoded PNG.
 * ReadQrCodePng decodes the PNG into a packed greyscale buffer with libpng and passes it to
 * ReadQrCode, which scans it with zbar limited to QR symbols. Every failure along the way gives an
 * empty string: bad input, a PNG that will not decode, or no symbol found.
 */
#include "testbed/QrReader.h"

#include <png.h>
#include <zbar.h>

#include <memory>
#include <vector>

// zbar.h declares its C interface inside namespace zbar when compiled as C++.
using namespace zbar;

namespace testbed {

std::string ReadQrCode(const unsigned char* grey, int width, int height) {
    if (!grey || width <= 0 || height <= 0) return {};
    const std::unique_ptr<zbar_image_scanner_t, decltype(&zbar_image_scanner_destroy)> scanner(
        zbar_image_scanner_create(), &zbar_image_scanner_destroy);
    // Turning every symbology off and then QR alone on means other barcodes in the picture are
    // ignored.
    zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    const std::unique_ptr<zbar_image_t, decltype(&zbar_image_destroy)> image(zbar_image_create(),
                                                                              &zbar_image_destroy);
    zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image.get(), static_cast<unsigned>(width), static_cast<unsigned>(height));
    // Y800 takes one byte per pixel with rows packed, so the buffer must hold width * height
    // bytes. The null cleanup handler leaves the buffer owned by the caller. The product is formed
    // in unsigned long so large sizes do not overflow int.
    zbar_image_set_data(image.get(), grey, static_cast<unsigned long>(width) * height, nullptr);
    // A result of zero means nothing was found, and a negative result means an error. Both return
    // empty.
    if (zbar_scan_image(scanner.get(), image.get()) <= 0) return {};
    const zbar_symbol_t* symbol = zbar_image_first_symbol(image.get());
    if (!symbol) return {};
    // The length is passed explicitly so that data containing zero bytes is kept whole.
    return std::string(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
}

std::string ReadQrCodePng(const std::string& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    // Asking libpng for 8-bit grey output matches the Y800 layout that ReadQrCode expects.
    image.format = PNG_FORMAT_GRAY;
    std::vector<unsigned char> grey(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means packed rows, width bytes each.
    if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    return ReadQrCode(grey.data(), static_cast<int>(image.width), static_cast<int>(image.height));
}

}  // namespace testbed
