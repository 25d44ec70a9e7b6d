#include "testbed/Png.h"

#include <png.h>
#include <qrencode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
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

// Deflates the bytes into `out`, flushed as asked.
void Deflate(z_stream& zip, const std::vector<unsigned char>& bytes, int flush, std::string& out) {
    std::vector<unsigned char> buffer(1 << 16);
    zip.next_in = const_cast<Bytef*>(bytes.data());
    zip.avail_in = static_cast<uInt>(bytes.size());
    do {
        zip.next_out = buffer.data();
        zip.avail_out = static_cast<uInt>(buffer.size());
        deflate(&zip, flush);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - zip.avail_out);
    } while (zip.avail_out == 0);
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
    for (int y = 0; y < height; ++y) Deflate(zip, row, y + 1 == height ? Z_FINISH : Z_NO_FLUSH, compressed);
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

std::string WithCompressedText(const std::string& png, int chunks, size_t inflatedBytes) {
    constexpr size_t kHeaderEnd = 8 + 12 + 13;  // the signature and the header chunk
    if (png.size() < kHeaderEnd) throw std::runtime_error("png: no header");
    const std::string text(inflatedBytes, 'a');
    std::string compressed(compressBound(static_cast<uLong>(text.size())), '\0');
    uLongf length = static_cast<uLongf>(compressed.size());
    compress2(reinterpret_cast<Bytef*>(compressed.data()), &length,
              reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
              Z_BEST_COMPRESSION);
    compressed.resize(length);
    std::string out = png.substr(0, kHeaderEnd);
    for (int i = 0; i < chunks; ++i) {
        // Its keyword, the end of the keyword, the method (deflate), the text.
        AppendChunk(out, "zTXt", "Comment" + std::to_string(i) + std::string(2, '\0') + compressed);
    }
    return out + png.substr(kHeaderEnd);
}

std::pair<std::string, std::string> EndlessGzip() {
    z_stream zip{};
    if (deflateInit2(&zip, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + 15, 9, Z_RLE) != Z_OK) {
        throw std::runtime_error("gzip: no deflate");
    }
    // A full flush after each segment makes every segment after the first the same bytes.
    const std::vector<unsigned char> zeros(1 << 20, 0);
    std::string start, next;
    Deflate(zip, zeros, Z_FULL_FLUSH, start);
    Deflate(zip, zeros, Z_FULL_FLUSH, next);
    deflateEnd(&zip);
    // The first segment also holds the gzip header.
    if (start.size() <= next.size() || start.compare(start.size() - next.size(), next.size(), next) != 0) {
        throw std::runtime_error("gzip: the segments of the stream differ");
    }
    return {start.substr(0, start.size() - next.size()), next};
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

namespace {

std::string LittleEndian16(int value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

std::string LittleEndian32(uint32_t value) {
    return LittleEndian16(static_cast<int>(value & 0xFFFF)) + LittleEndian16(static_cast<int>(value >> 16));
}

// The LZW codes of `pixels` pixels of colour 0 with a minimum code size of 2, packed as GIF
// packs them (low bits first). A run of one colour is coded as runs of 1, 2, 3... pixels, each
// code adding the run one longer to the table, which is cleared before it fills.
std::string BlackLzw(uint64_t pixels) {
    constexpr int kClear = 4, kEnd = 5, kFirstFree = 6, kStartWidth = 3;
    std::string packed;
    uint32_t pending = 0;
    int pendingBits = 0;
    int width = kStartWidth;
    int next = kFirstFree;  // the next entry of the table as the decoder numbers it
    int sinceClear = 0;     // codes written since the last clear
    const auto write = [&](int code) {
        pending |= static_cast<uint32_t>(code) << pendingBits;
        pendingBits += width;
        while (pendingBits >= 8) {
            packed += static_cast<char>(pending & 0xFF);
            pending >>= 8;
            pendingBits -= 8;
        }
        // The decoder adds an entry for every code but the first after a clear.
        if (code != kClear && sinceClear++ > 0 && next < 4096 && ++next == (1 << width) && width < 12)
            ++width;
    };
    const auto clear = [&] {
        write(kClear);
        width = kStartWidth;
        next = kFirstFree;
        sinceClear = 0;
    };
    clear();
    uint64_t longest = 1;  // the longest run the table holds
    while (pixels > 0) {
        const uint64_t run = std::min(longest, pixels);
        write(run == 1 ? 0 : kFirstFree + static_cast<int>(run) - 2);
        pixels -= run;
        if (run == longest) ++longest;
        if (next >= 4000) {
            clear();
            longest = 1;
        }
    }
    write(kEnd);
    if (pendingBits > 0) packed += static_cast<char>(pending & 0xFF);
    // Sub-blocks of at most 255 bytes, then the empty one.
    std::string blocks;
    for (size_t at = 0; at < packed.size(); at += 255) {
        const size_t length = std::min<size_t>(255, packed.size() - at);
        blocks += static_cast<char>(length);
        blocks += packed.substr(at, length);
    }
    return blocks + std::string(1, '\0');
}

}  // namespace

std::string GifWithFrame(int screenWidth, int screenHeight, int frameWidth, int frameHeight,
                         int64_t codedPixels) {
    std::string gif = "GIF89a" + LittleEndian16(screenWidth) + LittleEndian16(screenHeight) +
                      std::string("\x80\x01\x00", 3) + std::string("\x00\x00\x00\xff\xff\xff", 6);
    gif += "," + LittleEndian16(0) + LittleEndian16(0) + LittleEndian16(frameWidth) +
           LittleEndian16(frameHeight) + std::string(1, '\0');
    const uint64_t pixels = codedPixels >= 0
                                ? static_cast<uint64_t>(codedPixels)
                                : static_cast<uint64_t>(frameWidth) * static_cast<uint64_t>(frameHeight);
    gif += std::string(1, '\x02') + BlackLzw(pixels);
    return gif + ";";
}

std::string IconFile(const std::vector<std::string>& images, bool cursor) {
    std::string icon =
        LittleEndian16(0) + LittleEndian16(cursor ? 2 : 1) + LittleEndian16(static_cast<int>(images.size()));
    size_t offset = 6 + 16 * images.size();
    for (const std::string& image : images) {
        // 16 x 16, no palette; planes and bits (a cursor's hot spot) 1 and 32.
        icon += std::string("\x10\x10\x00\x00", 4) + LittleEndian16(1) + LittleEndian16(32) +
                LittleEndian32(static_cast<uint32_t>(image.size())) +
                LittleEndian32(static_cast<uint32_t>(offset));
        offset += image.size();
    }
    for (const std::string& image : images) icon += image;
    return icon;
}

std::string BitmapClaimingSize(int width, int height, size_t pixelBytes) {
    std::string header = LittleEndian32(40) + LittleEndian32(static_cast<uint32_t>(width)) +
                         LittleEndian32(static_cast<uint32_t>(height) * 2) + LittleEndian16(1) +
                         LittleEndian16(32) + LittleEndian32(0) +
                         LittleEndian32(static_cast<uint32_t>(pixelBytes)) + std::string(16, '\0');
    return header + std::string(pixelBytes, '\0');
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
