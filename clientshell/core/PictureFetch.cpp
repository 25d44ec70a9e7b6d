#include "core/PictureFetch.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

#include "core/Deployment.h"
#include "core/PictureCheck.h"

namespace {

std::mutex gLimitsLock;
std::optional<PictureLimits> gTestLimits;

struct Job {
    PictureRequest request;
    // Read on the GUI thread only.
    QPointer<QObject> receiver;
    PictureReady ready;
    // Cleared when the receiver goes: the picture thread gives up its fetch.
    std::shared_ptr<std::atomic<bool>> wanted;
    QMetaObject::Connection watch;
};

bool isWebAddress(const QUrl& address) {
    const QString scheme = address.scheme();
    return address.isValid() && !address.host().isEmpty() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

// How much of a body the network thread holds that the picture thread has not read yet.
constexpr qint64 kReadAheadBytes = 64 * 1024;

QString tooLarge(qint64 maxBytes) { return QStringLiteral("larger than %1 bytes").arg(maxBytes); }

// Hands the picture to the GUI thread, where the receiver is asked after.
void deliver(Job job, const QImage& picture) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver = std::move(job.receiver), ready = std::move(job.ready), watch = job.watch, picture] {
            QObject::disconnect(watch);
            if (receiver) ready(picture);
        },
        Qt::QueuedConnection);
}

QImage readCached(const QString& path, const PictureLimits& limits, QString* why) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.errorString();
        return QImage();
    }
    if (file.size() > limits.maxBytes) {
        *why = tooLarge(limits.maxBytes);
        return QImage();
    }
    return decodePicture(file.read(limits.maxBytes + 1), limits, QSize(), why);
}

// The cache is the user's alone, like every file the front end keeps; a crash leaves the old
// picture or the new one, never half of one.
bool writeCached(const QString& path, const QImage& picture) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
           picture.save(&file, "PNG") && file.commit();
}

// Lives on the picture thread with the network manager of every picture download.
class PictureWorker : public QObject {
  public:
    void start(Job job);

  private:
    struct Download {
        Job job;
        QByteArray body;
        // Why the download was cut short; empty while it runs.
        QString refusal;
    };
    static void refuse(Download& download, QNetworkReply* reply, const QString& why);
    static void finish(Download& download, QNetworkReply* reply);

    QNetworkAccessManager* manager_ = nullptr;
};

void PictureWorker::start(Job job) {
    if (!job.wanted->load()) return;
    const PictureRequest& request = job.request;
    if (!request.cacheFile.isEmpty() && QFile::exists(request.cacheFile)) {
        QString why;
        const QImage cached = readCached(request.cacheFile, request.limits, &why);
        if (!cached.isNull()) return deliver(std::move(job), cached);
        qDebug().noquote() << "image cache" << request.cacheFile << "not taken (" + why + "): downloading again";
    }
    const QUrl address(request.url, QUrl::TolerantMode);
    if (!isWebAddress(address)) {
        qDebug("picture: not a web address, nothing fetched");
        return deliver(std::move(job), QImage());
    }
    QNetworkRequest get(address);
    // The default configuration trusts the deployment's CA (installTlsDefaults).
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::SecureProtocols);
    get.setSslConfiguration(tls);
    get.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    get.setTransferTimeout(request.limits.timeoutMs);
    // Qt inflates a compressed body on its network thread before the cap could see it: a
    // picture is taken only as sent (pictures are compressed already).
    get.setRawHeader("Accept-Encoding", "identity");
    if (!manager_) manager_ = new QNetworkAccessManager(this);

    QNetworkReply* reply = manager_->get(get);
    // The network thread reads no further ahead of this thread than the buffer: a body without
    // a length, sent as fast as the server can, would otherwise pile up there unchecked, and
    // hold up every other download of the manager meanwhile. The size reaches that thread as a
    // message, after the request has started there: a body that arrives before this line runs
    // (this thread kept off the processor meanwhile) is read unchecked until the message does.
    // Over a plain connection that may be never while the body keeps coming: the network thread
    // reads such a socket for as long as it holds bytes without turning to its messages, and a
    // chunked body without handing any of it on, so that only the deadline below ends the
    // download, however much it took (Qt takes no size before the request starts). Only a new
    // TLS connection closes that gap: the network thread waits for this one after the
    // handshake, so the size is there first.
    reply->setReadBufferSize(kReadAheadBytes);
    // Qt takes a redirect as a new request of the network thread, which starts without the
    // size: the body the redirect leads to would be read there without bound. The new request
    // is queued on this thread before the redirect is told, so the size queued now follows it.
    connect(reply, &QNetworkReply::redirected, reply, [reply] {
        QMetaObject::invokeMethod(
            reply, [reply] { reply->setReadBufferSize(kReadAheadBytes); }, Qt::QueuedConnection);
    });
    auto download = std::make_shared<Download>(Download{std::move(job), QByteArray(), QString()});
    const PictureLimits limits = download->job.request.limits;
    // The transfer time-out counts only silence: a server that trickles is cut off here.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [download, reply, limits] {
        refuse(*download, reply, QStringLiteral("took longer than %1 ms").arg(limits.timeoutMs));
    });
    deadline->start(limits.timeoutMs);
    connect(reply, &QNetworkReply::metaDataChanged, reply, [download, reply, limits] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > limits.maxBytes) {
            refuse(*download, reply, tooLarge(limits.maxBytes) + QStringLiteral(" announced"));
        }
    });
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [download, reply, limits](qint64 received, qint64) {
                if (received > limits.maxBytes) refuse(*download, reply, tooLarge(limits.maxBytes));
            });
    connect(reply, &QNetworkReply::readyRead, reply, [download, reply, limits] {
        if (!download->job.wanted->load()) return refuse(*download, reply, QStringLiteral("no longer wanted"));
        download->body += reply->read(limits.maxBytes + 1 - download->body.size());
        if (download->body.size() > limits.maxBytes) refuse(*download, reply, tooLarge(limits.maxBytes));
    });
    connect(reply, &QNetworkReply::finished, this, [download, reply] { finish(*download, reply); });
}

void PictureWorker::refuse(Download& download, QNetworkReply* reply, const QString& why) {
    if (reply->isFinished()) return;
    if (download.refusal.isEmpty()) download.refusal = why;
    reply->abort();
}

void PictureWorker::finish(Download& download, QNetworkReply* reply) {
    reply->deleteLater();
    const PictureRequest& request = download.job.request;
    QString why = download.refusal;
    if (why.isEmpty() && reply->error() != QNetworkReply::NoError) why = reply->errorString();
    QImage picture;
    if (why.isEmpty()) {
        // What arrived after the last readyRead.
        download.body += reply->read(request.limits.maxBytes + 1 - download.body.size());
        picture = decodePicture(download.body, request.limits, request.scaledTo, &why);
    }
    download.body.clear();
    if (picture.isNull()) {
        qDebug().noquote() << "picture" << reply->url().toString() << "not taken:" << why;
    } else if (!request.cacheFile.isEmpty() && !writeCached(request.cacheFile, picture)) {
        qDebug().noquote() << "image cache" << request.cacheFile << "not written";
    }
    deliver(std::move(download.job), picture);
}

std::mutex gThreadLock;
QThread* gThread = nullptr;
PictureWorker* gWorker = nullptr;

// At the application's end: whatever is in flight is dropped with the thread's manager.
void stopPictureThread() {
    const std::lock_guard<std::mutex> lock(gThreadLock);
    if (!gThread) return;
    gThread->quit();
    gThread->wait();
    delete gThread;
    gThread = nullptr;
    gWorker = nullptr;
}

PictureWorker* pictureWorker() {
    const std::lock_guard<std::mutex> lock(gThreadLock);
    if (!gThread) {
        gThread = new QThread;
        gThread->setObjectName(QStringLiteral("pictures"));
        gWorker = new PictureWorker;
        gWorker->moveToThread(gThread);
        QObject::connect(gThread, &QThread::finished, gWorker, &QObject::deleteLater);
        gThread->start();
        qAddPostRoutine(stopPictureThread);
    }
    return gWorker;
}

}  // namespace

PictureLimits PictureLimits::current() {
    {
        const std::lock_guard<std::mutex> lock(gLimitsLock);
        if (gTestLimits) return *gTestLimits;
    }
    const Deployment& deployment = Deployment::current();
    return PictureLimits{deployment.iconDownloadMs, deployment.iconMaxBytes, deployment.pictureMaxPixels};
}

void setPictureLimitsForTesting(std::optional<PictureLimits> limits) {
    const std::lock_guard<std::mutex> lock(gLimitsLock);
    gTestLimits = limits;
}

void fetchPicture(const PictureRequest& request, QObject* receiver, PictureReady ready) {
    Q_ASSERT(receiver && receiver->thread() == QCoreApplication::instance()->thread());
    auto wanted = std::make_shared<std::atomic<bool>>(true);
    const QMetaObject::Connection watch =
        QObject::connect(receiver, &QObject::destroyed, [wanted] { wanted->store(false); });
    PictureWorker* worker = pictureWorker();
    QMetaObject::invokeMethod(
        worker,
        [worker, job = Job{request, QPointer<QObject>(receiver), std::move(ready), std::move(wanted), watch}]() mutable {
            worker->start(std::move(job));
        },
        Qt::QueuedConnection);
}

namespace {

QImage decodeWithinLimits(const QByteArray& bytes, const PictureLimits& limits, QSize scaledTo,
                          QString* why) {
    const auto refuse = [why](const QString& reason) {
        if (why) *why = reason;
        return QImage();
    };
    if (bytes.size() > limits.maxBytes) return refuse(tooLarge(limits.maxBytes));
    std::optional<CheckedPicture> checked = checkPicture(bytes, limits.maxPixels, why);
    if (!checked) return QImage();
    QBuffer buffer;
    buffer.setData(checked->bytes);
    buffer.open(QIODevice::ReadOnly);
    // Only the decoder of the format checked.
    QImageReader reader(&buffer, checked->format);
    reader.setAutoDetectImageFormat(false);
    // The header alone: no pixel is decoded before every size is known to fit.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return refuse(QStringLiteral("no picture size in its header"));
    checked->sizes.push_back(size);
    const auto pixels = [](QSize of) { return static_cast<qint64>(of.width()) * of.height(); };
    const QString overCap = QStringLiteral("more than %1 pixels").arg(limits.maxPixels);
    for (const QSize held : checked->sizes) {
        if (pixels(held) > limits.maxPixels) {
            return refuse(QStringLiteral("%1 x %2 pixels, ").arg(held.width()).arg(held.height()) + overCap);
        }
    }
    QImage picture = reader.read();
    if (picture.isNull()) return refuse(reader.errorString());
    if (pixels(picture.size()) > limits.maxPixels) return refuse(overCap);
    if (scaledTo.isValid() && !scaledTo.isEmpty() && picture.size() != scaledTo) {
        picture = picture.scaled(scaledTo, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // The format the screen draws, so the GUI thread's pixmap is a copy, not a conversion.
    return picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                             : QImage::Format_RGB32);
}

}  // namespace

QImage decodePicture(const QByteArray& bytes, const PictureLimits& limits, QSize scaledTo, QString* why) {
    // Qt's readers and containers throw std::bad_alloc when memory runs out: that picture is not
    // taken, and the picture thread, where nothing may throw, goes on with the next.
    try {
        return decodeWithinLimits(bytes, limits, scaledTo, why);
    } catch (const std::exception& error) {
        if (why) *why = QStringLiteral("not decoded: ") + QString::fromLocal8Bit(error.what());
        return QImage();
    }
}
