// What a picture file makes its decoder do, read from the file's structure before anything is
// decoded. The size a format's first header gives bounds the decoding of PNG, JPEG, BMP and the
// plain-text formats; it does not bound what an icon file holds (its directory's sizes and
// places are only claims: each image carries its own header, and must lie within the file), a
// GIF (its frames have sizes of their own, the canvas they are drawn on may be larger than the
// screen and every frame, and their coded data may decode to more pixels than the frame holds),
// a progressive JPEG's number of scans, each a pass over the whole picture, nor the text a PNG
// carries compressed, which its decoder inflates before the first pixel, nor a PNG chunk's
// claimed length, which its decoder may take in one piece. Only the formats examined here are
// taken.
#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <optional>
#include <vector>

struct CheckedPicture {
    // What the decoder is given, with the format it must be decoded as: the file, a PNG
    // without its text, or an icon file's first image when that is a PNG.
    QByteArray bytes;
    QByteArray format;
    // The size of every image the file holds, besides the one the decoder's header gives.
    std::vector<QSize> sizes;
};

// The picture in `bytes` as its decoder may take it: no image it holds, and no frame's coded
// data, over `maxPixels`. Nullopt, with the reason, when the bytes are in no format known, in
// one not examined, or when their structure does not bound the decoding.
std::optional<CheckedPicture> checkPicture(const QByteArray& bytes, qint64 maxPixels, QString* why);
