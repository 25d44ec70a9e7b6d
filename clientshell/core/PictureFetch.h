// The one way the front end fetches a picture from the web: banners, avatars, QR codes, the
// recharge tiers' corner icons and the session product's icon all come through here.
//
// A picture is bounded before it costs anything: http(s) addresses only, TLS verified as every
// Qt request of the program is (the deployment's CA), redirects never down to plain HTTP, the
// whole download within a time, the body within a byte cap as it arrives, however it is framed
// (a larger announced length is refused unread; a body is taken only as sent, never inflated),
// and every image the file holds refused over a pixel cap before a pixel is decoded
// (PictureCheck.h). Downloading, decoding, scaling and the image cache run on the picture
// thread; the GUI thread is only handed the finished picture.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>

class QObject;

struct PictureLimits {
    int timeoutMs = 10000;  // the whole download
    qint64 maxBytes = 2 * 1024 * 1024;
    qint64 maxPixels = 2048 * 2048;

    // The deployment's iconDownloadMs, iconMaxBytes and pictureMaxPixels.
    static PictureLimits current();
};

struct PictureRequest {
    QString url;
    // Scaled to this size, ignoring the aspect ratio; invalid: the picture's own size.
    QSize scaledTo;
    // Where the picture is cached, as PNG: taken from there when that holds a picture within
    // the limits, written there after a download. Empty: no cache.
    QString cacheFile;
    PictureLimits limits = PictureLimits::current();
};

using PictureReady = std::function<void(const QImage& picture)>;

// Fetches the picture and runs `ready` on the GUI thread with it, or with a null image when
// there is none (the reason goes to the debug log). When `receiver`, an object of the GUI
// thread, is gone by then, `ready` does not run and the download is given up.
void fetchPicture(const PictureRequest& request, QObject* receiver, PictureReady ready);

// The picture in `bytes` within the limits: the byte cap, then the size of every image it holds
// against the pixel cap before anything is decoded; scaled when asked. Null, with the reason,
// when the bytes are no picture, in a format not taken, or over a limit, or when memory ran out
// on the way: it throws nothing. Any thread.
QImage decodePicture(const QByteArray& bytes, const PictureLimits& limits, QSize scaledTo = QSize(),
                     QString* why = nullptr);

// Other limits than the deployment's for the requests made meanwhile; nullopt goes back.
void setPictureLimitsForTesting(std::optional<PictureLimits> limits);
