#include "core/PictureCheck.h"

#include <QBuffer>
#include <QImageReader>
#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

// The formats whose decoders are bounded by their header's size or by the checks below, as
// Qt's reader names them (an icon file and a cursor file are both "ico").
const QByteArrayList kTakenFormats{"png", "jpeg", "gif", "ico", "bmp", "pbm", "pgm", "ppm", "xbm", "xpm"};

// Encoders write about ten scans to a progressive JPEG; the decoder makes a pass over every
// block of the picture for each, however few bytes the scan takes.
constexpr int kMaxJpegScans = 100;

const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Numbers within the bytes; callers check that they are there.
class Reader {
  public:
    explicit Reader(const QByteArray& bytes) : bytes_(bytes) {}
    qint64 size() const { return bytes_.size(); }
    bool has(qint64 at, qint64 count) const { return at >= 0 && count >= 0 && at <= size() - count; }
    quint32 u8(qint64 at) const { return static_cast<uchar>(bytes_[static_cast<int>(at)]); }
    quint32 le16(qint64 at) const { return u8(at) | u8(at + 1) << 8; }
    quint32 le32(qint64 at) const { return le16(at) | le16(at + 2) << 16; }
    quint32 be16(qint64 at) const { return u8(at) << 8 | u8(at + 1); }
    quint32 be32(qint64 at) const { return be16(at) << 16 | be16(at + 2); }

  private:
    const QByteArray& bytes_;
};

QSize sizeOf(qint64 width, qint64 height) {
    const auto side = [](qint64 value) { return static_cast<int>(std::clamp<qint64>(value, 0, INT_MAX)); };
    return QSize(side(width), side(height));
}

// The PNG without its text chunks: no picture's text is shown, and the decoder inflates every
// compressed one (megabytes each, from a few kilobytes) before it reads a pixel. Nullopt, with
// the reason, when a chunk up to the end chunk claims more data than the file holds: the decoder
// takes some chunks' claimed length in one piece before it reads them, and a PNG cut short
// decodes to nothing anyway.
std::optional<QByteArray> withoutText(const QByteArray& png, QString* why) {
    const Reader read(png);
    QByteArray kept = png.left(kPngSignature.size());
    qint64 at = kPngSignature.size();
    while (read.has(at, 8)) {
        const qint64 length = read.be32(at);
        if (!read.has(at + 8, length)) {
            if (why) *why = QStringLiteral("a chunk of %1 bytes runs past the end of the file").arg(length);
            return std::nullopt;
        }
        // The decoder takes a last chunk without its check value.
        const qint64 end = std::min(at + 12 + length, read.size());
        const QByteArray type = png.mid(static_cast<int>(at) + 4, 4);
        if (type != "tEXt" && type != "zTXt" && type != "iTXt")
            kept += png.mid(static_cast<int>(at), static_cast<int>(end - at));
        at = end;
        if (type == "IEND") break;  // what follows is never read
    }
    return kept + png.mid(static_cast<int>(at));
}

// The scans of the JPEG's first picture: its segments are skipped by their lengths, and a
// scan's coded data runs to the next marker (within it, 0xFF is followed by 0 or a restart).
int jpegScans(const QByteArray& jpeg) {
    const Reader read(jpeg);
    int scans = 0;
    qint64 at = 2;
    while (read.has(at, 2)) {
        const quint32 marker = read.u8(at + 1);
        if (read.u8(at) != 0xFF || marker == 0xFF) {
            ++at;  // bytes between segments, and fill bytes, which the decoder skips too
            continue;
        }
        if (marker == 0xD9) break;  // the end of the picture
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        if (!read.has(at + 2, 2)) break;
        at += 2 + read.be16(at + 2);
        if (marker != 0xDA) continue;
        ++scans;
        while (read.has(at, 2) && !(read.u8(at) == 0xFF && read.u8(at + 1) != 0 &&
                                    (read.u8(at + 1) < 0xD0 || read.u8(at + 1) > 0xD7))) {
            ++at;
        }
    }
    return scans;
}

// The pixels a GIF frame's coded data decode to, from its codes alone: each code stands for a
// string one longer than the code before it, or for an entry of the table, whose length is
// known from when it was added. The decoder spends a step on every such pixel whether or not
// it falls within the frame. Counts until over `limit`; `at` is left past the data.
qint64 codedPixels(const Reader& read, qint64& at, quint32 minCodeSize, qint64 limit) {
    constexpr int kTableSize = 4096;
    constexpr int kWidestCode = 12;
    // The decoder gives up on a longer string.
    constexpr int kLongestString = 2 * kTableSize;
    // The decoder refuses a larger code size and decodes nothing further. At 12 itself its codes
    // are 13 bits, wider than any entry, and it adds none to its table, full from the start.
    bool coding = minCodeSize <= kWidestCode;
    const int clear = 1 << std::min<quint32>(minCodeSize, kWidestCode);
    const int end = clear + 1;
    std::vector<quint16> lengths(kTableSize, 1);
    int width = static_cast<int>(minCodeSize) + 1;
    int next = clear + 2;
    int previous = -1;  // none since the last clear
    quint32 pending = 0;
    int pendingBits = 0;
    qint64 pixels = 0;
    while (read.has(at, 1)) {
        const qint64 blockEnd = std::min(at + 1 + read.u8(at), read.size());
        if (blockEnd == at + 1) {
            ++at;
            break;  // the empty block ends the data
        }
        for (++at; at < blockEnd; ++at) {
            if (!coding) continue;
            pending |= read.u8(at) << pendingBits;
            pendingBits += 8;
            while (coding && pendingBits >= width) {
                const int code = static_cast<int>(pending & ((1u << width) - 1));
                pending >>= width;
                pendingBits -= width;
                if (code == clear) {
                    width = static_cast<int>(minCodeSize) + 1;
                    next = clear + 2;
                    previous = -1;
                    continue;
                }
                // A code past the table is decoded as the one before it and that one's first
                // pixel; the decoder stops when that one was past the table too.
                if (code == end || (code >= next && previous >= next)) {
                    coding = false;
                    break;
                }
                const int length = previous < 0 ? 1 : code < next ? lengths[code] : lengths[previous] + 1;
                if (previous >= 0 && next < kTableSize) {
                    // After a code past the table, the entry added leads to that code's entry,
                    // added later or never: the decoder follows whatever it finds there, up to
                    // the longest string it takes.
                    lengths[next] = static_cast<quint16>(
                        previous < next ? std::min(lengths[previous] + 1, kLongestString) : kLongestString);
                    // The decoder widens its codes once they cannot hold the next entry, by a
                    // bit for each entry added: at code sizes 0 and 1 they cannot from the start.
                    if (++next >= 1 << width && width < kWidestCode) ++width;
                }
                previous = code;
                pixels += length;
                if (pixels > limit) return pixels;
            }
        }
    }
    return pixels;
}

// The logical screen, the canvas the decoder draws the frames on, every frame's size, and each
// frame's coded data within the cap. The decoder makes its canvas at the first frame: the logical
// screen, where a side of it is zero the first frame's offset plus its size on that side. (It
// also disbelieves a screen's side over ten times 16384, which sixteen bits cannot hold.)
bool checkGif(const QByteArray& gif, qint64 maxPixels, std::vector<QSize>& sizes, QString* why) {
    const Reader read(gif);
    if (!read.has(0, 13)) return true;  // no screen: nothing is decoded
    const qint64 screenWidth = read.le16(6);
    const qint64 screenHeight = read.le16(8);
    sizes.push_back(sizeOf(screenWidth, screenHeight));
    const auto colourTable = [&read](qint64 flagsAt) {
        return read.u8(flagsAt) & 0x80 ? qint64{3} << ((read.u8(flagsAt) & 7) + 1) : 0;
    };
    qint64 at = 13 + colourTable(10);
    bool canvasMade = false;
    while (read.has(at, 1)) {
        const quint32 introducer = read.u8(at++);
        if (introducer == 0x21) {  // an extension: its label, then its blocks
            if (!read.has(at, 1)) break;
            const quint32 label = read.u8(at++);
            // The decoder reads a graphic control or application extension's first block whole,
            // an empty one too, before it looks for the empty block that ends the extension.
            if ((label == 0xF9 || label == 0xFF) && read.has(at, 1)) at += 1 + read.u8(at);
            while (read.has(at, 1) && read.u8(at) != 0) at += 1 + read.u8(at);
            ++at;
            continue;
        }
        // The trailer, or anything else, where the decoder stops too.
        if (introducer != 0x2C || !read.has(at, 9)) break;
        const qint64 width = read.le16(at + 4);
        const qint64 height = read.le16(at + 6);
        if (!canvasMade) {
            sizes.push_back(sizeOf(screenWidth ? screenWidth : read.le16(at) + width,
                                   screenHeight ? screenHeight : read.le16(at + 2) + height));
            canvasMade = true;
        }
        sizes.push_back(sizeOf(width, height));
        at += 9 + colourTable(at + 8);
        if (!read.has(at, 1)) break;
        const quint32 minCodeSize = read.u8(at++);
        if (codedPixels(read, at, minCodeSize, maxPixels) > maxPixels) {
            if (why) *why = QStringLiteral("a frame's data decodes to more than %1 pixels").arg(maxPixels);
            return false;
        }
    }
    return true;
}

// Every image of an icon or cursor file by its own header: a PNG's, or a bitmap's (whose
// height counts its mask too), where the directory's claim (0 for 256) is the least taken.
// Each image must lie within the file: the decoder reads as many bytes as its entry claims in
// one piece, from wherever it stands when the offset is past the end. The first image, when a
// PNG, is what the decoder decodes: given back in `firstPng` to be decoded alone.
bool checkIcon(const QByteArray& icon, std::vector<QSize>& sizes, QByteArray& firstPng, QString* why) {
    const Reader read(icon);
    if (!read.has(0, 6)) return true;
    const qint64 count = read.le16(4);
    for (qint64 entry = 6; entry < 6 + 16 * count && read.has(entry, 16); entry += 16) {
        const qint64 claimedWidth = read.u8(entry) ? read.u8(entry) : 256;
        const qint64 claimedHeight = read.u8(entry + 1) ? read.u8(entry + 1) : 256;
        const qint64 length = read.le32(entry + 8);
        const qint64 offset = read.le32(entry + 12);
        if (!read.has(offset, length)) {
            if (why) {
                *why = QStringLiteral("an icon's image of %1 bytes at %2 lies outside the file of %3 bytes")
                           .arg(length)
                           .arg(offset)
                           .arg(read.size());
            }
            return false;
        }
        qint64 width = 0, height = 0;
        if (read.has(offset, 24) &&
            icon.mid(static_cast<int>(offset), kPngSignature.size()) == kPngSignature) {
            width = read.be32(offset + 16);
            height = read.be32(offset + 20);
            if (entry == 6) firstPng = icon.mid(static_cast<int>(offset), static_cast<int>(length));
        } else if (read.has(offset, 12)) {
            width = std::abs(static_cast<qint64>(static_cast<qint32>(read.le32(offset + 4))));
            height = std::abs(static_cast<qint64>(static_cast<qint32>(read.le32(offset + 8)))) / 2;
        }
        sizes.push_back(sizeOf(std::max(width, claimedWidth), std::max(height, claimedHeight)));
    }
    return true;
}

}  // namespace

std::optional<CheckedPicture> checkPicture(const QByteArray& bytes, qint64 maxPixels, QString* why) {
    const auto refuse = [why](const QString& reason) -> std::optional<CheckedPicture> {
        if (why) *why = reason;
        return std::nullopt;
    };
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    CheckedPicture picture{bytes, QImageReader::imageFormat(&buffer), {}};
    if (picture.format.isEmpty()) return refuse(QStringLiteral("not a picture in a format known"));
    if (!kTakenFormats.contains(picture.format)) {
        return refuse(QStringLiteral("a picture in %1, not taken").arg(QString::fromLatin1(picture.format)));
    }
    if (picture.format == "png") {
        std::optional<QByteArray> png = withoutText(bytes, why);
        if (!png) return std::nullopt;
        picture.bytes = *png;
    } else if (picture.format == "jpeg") {
        const int scans = jpegScans(bytes);
        if (scans > kMaxJpegScans)
            return refuse(QStringLiteral("%1 scans, at most %2").arg(scans).arg(kMaxJpegScans));
    } else if (picture.format == "gif") {
        if (!checkGif(bytes, maxPixels, picture.sizes, why)) return std::nullopt;
    } else if (picture.format == "ico") {
        QByteArray firstPng;
        if (!checkIcon(bytes, picture.sizes, firstPng, why)) return std::nullopt;
        if (!firstPng.isEmpty()) {
            std::optional<QByteArray> png = withoutText(firstPng, why);
            if (!png) return std::nullopt;
            picture.bytes = *png;
            picture.format = "png";
        }
    }
    return picture;
}
