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

// LZW codes packed as GIF packs them (low bits first), each in the width the decoder reads it
// in: the decoder adds an entry to its table for every code but the first after a clear, and
// widens its codes once they cannot hold the next entry, by a bit for each entry added.
// It notes the run of pixels each entry stands for, which is all an entry of one colour is.
class LzwPacker {
  public:
    static constexpr int kTableSize = 4096;

    explicit LzwPacker(int minCodeSize)
        : minCodeSize_(minCodeSize), clear_(1 << minCodeSize), runs_(kTableSize, 1) {
        Restart();
    }

    int Clear() const { return clear_; }
    int End() const { return clear_ + 1; }
    int FirstEntry() const { return clear_ + 2; }
    // The entry the decoder adds next.
    int Next() const { return next_; }
    // The code before, none (-1) since the last clear.
    int Previous() const { return previous_; }
    bool Holds(int code) const { return code < 1 << width_; }
    uint64_t RunOf(int code) const { return runs_[code]; }

    void Write(int code) {
        pending_ |= static_cast<uint32_t>(code) << pendingBits_;
        pendingBits_ += width_;
        while (pendingBits_ >= 8) {
            packed_ += static_cast<char>(pending_ & 0xFF);
            pending_ >>= 8;
            pendingBits_ -= 8;
        }
        if (code == clear_) {
            Restart();
            return;
        }
        if (previous_ >= 0 && next_ < kTableSize) {
            runs_[next_] = RunOf(previous_) + 1;
            if (++next_ >= 1 << width_ && width_ < 12) ++width_;
        }
        previous_ = code;
    }

    // The end code, then the data in sub-blocks of at most 255 bytes and the empty one. At code
    // size 0 the end code may need a wider code than the decoder reads yet: clear codes, which it
    // ignores before a first pixel, fill the last byte instead.
    std::string Blocks() {
        if (Holds(End())) Write(End());
        while (pendingBits_ > 0 && !Holds(End())) Write(clear_);
        if (pendingBits_ > 0) packed_ += static_cast<char>(pending_ & 0xFF);
        std::string blocks;
        for (size_t at = 0; at < packed_.size(); at += 255) {
            const size_t length = std::min<size_t>(255, packed_.size() - at);
            blocks += static_cast<char>(length);
            blocks += packed_.substr(at, length);
        }
        return blocks + std::string(1, '\0');
    }

  private:
    void Restart() {
        width_ = minCodeSize_ + 1;
        next_ = FirstEntry();
        previous_ = -1;
    }

    const int minCodeSize_;
    const int clear_;
    std::vector<uint64_t> runs_;
    int width_ = 0;
    int next_ = 0;
    int previous_ = -1;
    std::string packed_;
    uint32_t pending_ = 0;
    int pendingBits_ = 0;
};

// The LZW codes of `pixels` pixels of colour 0 with that minimum code size (0 to 12), as the
// frame's data. A run of one colour is coded as runs of 1, 2, 3... pixels, each code the entry
// the decoder adds next, the run before it one pixel longer; where its codes cannot hold that
// entry yet, or fewer pixels are left, the longest run the table holds that fits. The table is
// cleared before it fills (at code size 12 it takes no entry).
std::string BlackLzw(uint64_t pixels, int minCodeSize) {
    LzwPacker lzw(minCodeSize);
    lzw.Write(lzw.Clear());
    while (pixels > 0) {
        int code = 0;
        uint64_t run = 1;
        if (lzw.Previous() >= 0 && lzw.Next() < LzwPacker::kTableSize && lzw.Holds(lzw.Next()) &&
            lzw.RunOf(lzw.Previous()) < pixels) {
            code = lzw.Next();
            run = lzw.RunOf(lzw.Previous()) + 1;
        } else {
            for (int entry = lzw.FirstEntry(); entry < lzw.Next(); ++entry) {
                if (lzw.RunOf(entry) > run && lzw.RunOf(entry) <= pixels) {
                    code = entry;
                    run = lzw.RunOf(entry);
                }
            }
        }
        lzw.Write(code);
        pixels -= run;
        if (lzw.Next() >= 4000 && lzw.Next() < LzwPacker::kTableSize) lzw.Write(lzw.Clear());
    }
    return lzw.Blocks();
}

// A GIF of black and white, white the background, whose one frame at the screen's corner has
// these LZW data.
std::string GifOfData(int screenWidth, int screenHeight, int frameWidth, int frameHeight, int minCodeSize,
                      const std::string& data) {
    std::string gif = "GIF89a" + LittleEndian16(screenWidth) + LittleEndian16(screenHeight) +
                      std::string("\x80\x01\x00", 3) + std::string("\x00\x00\x00\xff\xff\xff", 6);
    gif += "," + LittleEndian16(0) + LittleEndian16(0) + LittleEndian16(frameWidth) +
           LittleEndian16(frameHeight) + std::string(1, '\0');
    return gif + static_cast<char>(minCodeSize) + data + ";";
}

}  // namespace

std::string GifWithFrame(int screenWidth, int screenHeight, int frameWidth, int frameHeight,
                         int64_t codedPixels, int minCodeSize) {
    const uint64_t pixels = codedPixels >= 0
                                ? static_cast<uint64_t>(codedPixels)
                                : static_cast<uint64_t>(frameWidth) * static_cast<uint64_t>(frameHeight);
    return GifOfData(screenWidth, screenHeight, frameWidth, frameHeight, minCodeSize,
                     BlackLzw(pixels, minCodeSize));
}

std::string GifOfCodes(int minCodeSize, const std::vector<int>& codes) {
    LzwPacker lzw(minCodeSize);
    for (const int code : codes) lzw.Write(code);
    return GifOfData(1, 1, 1, 1, minCodeSize, lzw.Blocks());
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
