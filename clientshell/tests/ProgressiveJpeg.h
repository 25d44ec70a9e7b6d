// A progressive JPEG as Qt's encoder writes it, and the same with its last scan written again
// and again: every scan is a pass over the whole picture for the decoder, however few bytes it
// takes.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QSize>

// A flat picture of that size and colour, its last scan written `repeats` times more; with
// `bytes`, as many times more as keep the file within that many bytes.
inline QByteArray progressiveJpeg(QSize size, QColor colour, int repeats = 0, qint64 bytes = 0) {
    QImage flat(size, QImage::Format_RGB32);
    flat.fill(colour);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.write(flat);
    QByteArray jpeg = buffer.data();
    // Within coded data 0xFF is always followed by 0 or a restart: this is the last scan's start,
    // and the scan runs to the end-of-picture marker.
    const int lastScan = jpeg.lastIndexOf(QByteArray("\xFF\xDA", 2));
    const QByteArray scan = jpeg.mid(lastScan, jpeg.size() - 2 - lastScan);
    if (bytes > 0) repeats = static_cast<int>((bytes - jpeg.size()) / scan.size());
    jpeg.insert(jpeg.size() - 2, scan.repeated(repeats));
    return jpeg;
}
