#include "testbed/Png.h"

#include <png.h>
#include <qrencode.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace testbed {

namespace {

std::string EncodePng(int width, int height, const std::vector<unsigned char>& pixels, png_uint_32 format,
                      size_t bytesPerPixel) {
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * height * bytesPerPixel) {
        throw std::runtime_error("png: the pixels do not match the size");
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
        throw std::runtime_error("png: cannot size a PNG");
    }
    std::string png(size, '\0');
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr)) {
        throw std::runtime_error("png: cannot encode a PNG");
    }
    png.resize(size);
    return png;
}

}  // namespace

std::string EncodeRgbPng(int width, int height, const std::vector<unsigned char>& rgb) {
    return EncodePng(width, height, rgb, PNG_FORMAT_RGB, 3);
}

std::string EncodeRgbaPng(int width, int height, const std::vector<unsigned char>& rgba) {
    return EncodePng(width, height, rgba, PNG_FORMAT_RGBA, 4);
}

namespace {

void AppendU32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void AppendChunk(std::string& out, const char* type, const std::string& data) {
    AppendU32(out, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    AppendU32(out, static_cast<uint32_t>(
                       crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// The signature and the header of an 8-bit RGB picture of that size.
std::string PngStart(int width, int height) {
    std::string header;
    AppendU32(header, static_cast<uint32_t>(width));
    AppendU32(header, static_cast<uint32_t>(height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // depth 8, RGB, deflate, no filter, no interlace
    std::string png("\x89PNG\r\n\x1a\n", 8);
    AppendChunk(png, "IHDR", header);
    return png;
}

}  // namespace

std::string BlackPng(int width, int height) {
    z_stream zip{};
    if (deflateInit2(&zip, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 9, Z_RLE) != Z_OK) {
        throw std::runtime_error("png: no deflate");
    }
    // Each row: filter byte 0, then its black pixels.
    const std::vector<unsigned char> row(1 + static_cast<size_t>(width) * 3, 0);
    std::string compressed;
    std::vector<unsigned char> buffer(1 << 16);
    for (int y = 0; y < height; ++y) {
        zip.next_in = const_cast<Bytef*>(row.data());
        zip.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        do {
            zip.next_out = buffer.data();
            zip.avail_out = static_cast<uInt>(buffer.size());
            deflate(&zip, flush);
            compressed.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - zip.avail_out);
        } while (zip.avail_out == 0);
    }
    deflateEnd(&zip);
    std::string png = PngStart(width, height);
    AppendChunk(png, "IDAT", compressed);
    AppendChunk(png, "IEND", "");
    return png;
}

std::string PngClaimingSize(int width, int height) {
    // A decoder reads the header's size only once it has seen where the pixels start.
    const std::string row(1 + static_cast<size_t>(width) * 3, '\0');
    std::string compressed(compressBound(static_cast<uLong>(row.size())), '\0');
    uLongf length = static_cast<uLongf>(compressed.size());
    compress(reinterpret_cast<Bytef*>(compressed.data()), &length, reinterpret_cast<const Bytef*>(row.data()),
             static_cast<uLong>(row.size()));
    compressed.resize(length);
    std::string png = PngStart(width, height);
    AppendChunk(png, "IDAT", compressed);
    AppendChunk(png, "IEND", "");
    return png;
}

std::string GifOnScreen(int width, int height) {
    const auto littleEndian16 = [](int value) {
        return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
    };
    // Two colours in the global table, black and white, white the background.
    std::string gif = "GIF89a" + littleEndian16(width) + littleEndian16(height) + std::string("\x80\x01\x00", 3) +
                      std::string("\x00\x00\x00\xff\xff\xff", 6);
    // One frame of 1 x 1 at the corner; its pixel data, in 3-bit codes: clear, colour 0, end.
    gif += "," + littleEndian16(0) + littleEndian16(0) + littleEndian16(1) + littleEndian16(1) + std::string(1, '\0');
    gif += std::string("\x02\x02\x44\x01\x00", 5);
    return gif + ";";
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
