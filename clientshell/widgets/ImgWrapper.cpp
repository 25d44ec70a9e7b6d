#include "widgets/ImgWrapper.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QUrl>

#include "platform/DataFolder.h"

ImgWrapperBase::ImgWrapperBase(QWidget* self, QBoxLayout* layout, bool useCache)
    : self_(self), imageButton_(new QPushButton(self)), useCache_(useCache) {
    imageButton_->setFlat(true);
    layout->addWidget(imageButton_);
}

ImgWrapperBase::~ImgWrapperBase() {
    // The replies die with the manager; none may reach a wrapper that is half gone.
    if (manager_) {
        for (QNetworkReply* reply : manager_->findChildren<QNetworkReply*>()) reply->disconnect();
        delete manager_;
    }
    imageReady_ = nullptr;
    clicked_ = nullptr;
}

void ImgWrapperBase::setPixmap(const QPixmap& pixmap) {
    if (keepSize_) {
        imageButton_->setFixedSize(pixmap.size());
        imageButton_->setIconSize(pixmap.size());
    }
    setImageIcon(QIcon(pixmap));
}

void ImgWrapperBase::setImageIcon(const QIcon& icon) { imageButton_->setIcon(icon); }

void ImgWrapperBase::onImageReady(const QPixmap&) {
    if (imageReady_) imageReady_();
}

void ImgWrapperBase::runClickCallback() const {
    if (clicked_) clicked_();
}

QString ImgWrapperBase::cacheFileOf(const QString& url) {
    const QByteArray address = QUrl(url, QUrl::TolerantMode).toEncoded();
    const QString name = QString::fromLatin1(QCryptographicHash::hash(address, QCryptographicHash::Sha256).toHex());
    return QString::fromStdString(platform::RoamingAppDataFolder()) + QStringLiteral("/OVClientShell/cache/") +
           name + QStringLiteral(".png");
}

void ImgWrapperBase::load(const QString& url, bool keepSize) {
    keepSize_ = keepSize;
    cacheFile_ = cacheFileOf(url);
    const quint64 load = ++latestLoad_;
    if (useCache_ && QFile::exists(cacheFile_)) {
        QPixmap cached;
        if (cached.load(cacheFile_, "PNG")) {
            setPixmap(cached);
            onImageReady(cached);
            return;
        }
        qDebug() << "image cache" << cacheFile_ << "holds no picture; downloading" << url << "again";
    }
    if (!manager_) {
        manager_ = new QNetworkAccessManager(self_);
        request_ = std::make_unique<QNetworkRequest>();
        // Redirects are followed, but never from HTTPS down to plain HTTP.
        request_->setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    request_->setUrl(QUrl(url, QUrl::TolerantMode));
    QNetworkReply* reply = manager_->get(*request_);
    QObject::connect(reply, &QNetworkReply::finished, manager_,
                     [this, reply, load, keepSize, cacheFile = cacheFile_] {
                         onRemoteImageReply(reply, load, keepSize, cacheFile);
                     });
}

void ImgWrapperBase::onRemoteImageReply(QNetworkReply* reply, quint64 load, bool keepSize,
                                        const QString& cacheFile) {
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << "image" << reply->url().toString() << "not loaded:" << reply->errorString();
        return;
    }
    QPixmap pixmap;
    if (!pixmap.loadFromData(reply->readAll())) {
        qDebug() << "image" << reply->url().toString() << "is not a picture";
        return;
    }
    if (!keepSize) pixmap = pixmap.scaled(imageButton_->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (useCache_ && !pixmap.save(cacheFile, "PNG")) qDebug() << "image cache" << cacheFile << "not written";
    if (load != latestLoad_) return;
    setPixmap(pixmap);
    onImageReady(pixmap);
}

void loadRemoteImage(ImgWrapperBase* wrapper, const QString& url, bool keepSize) { wrapper->load(url, keepSize); }
