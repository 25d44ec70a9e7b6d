// A downloaded or cached picture's bytes through the picture fetch's decoding: the byte cap,
// the size its header claims against the pixel cap, then the decoding and scaling. Whatever the
// bytes, nothing may crash, and a picture given back is within the pixel cap and at the size
// asked for. The first byte chooses the size asked for (none, or a small box).
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <cstdint>
#include <cstdlib>

#include "core/PictureFetch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Image format plug-ins are found through the application's library paths.
    static int argc = 1;
    static char name[] = "picture_header_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    if (size == 0) return 0;
    // Small caps keep every decode quick: a picture over them is refused from its header.
    const PictureLimits limits{1000, 1 << 20, 256 * 256};
    const QSize scaledTo = data[0] % 2 ? QSize(1 + data[0] % 17, 1 + data[0] % 13) : QSize();
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1));
    QString why;
    const QImage picture = decodePicture(bytes, limits, scaledTo, &why);
    if (picture.isNull()) {
        if (why.isEmpty()) std::abort();
        return 0;
    }
    if (static_cast<qint64>(picture.width()) * picture.height() > limits.maxPixels) std::abort();
    if (scaledTo.isValid() && picture.size() != scaledTo) std::abort();
    return 0;
}
