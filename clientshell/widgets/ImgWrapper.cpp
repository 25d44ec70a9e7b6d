/*
 * Shows a picture on a flat button. load numbers each request and hands it to fetchPicture, with a
 * cache file and a scaled size where asked for. When a picture arrives, only the newest load's
 * picture is applied, and then the ready callback runs. The click callback runs from the templated
 * wrapper's mouse press.
 */
#include "widgets/ImgWrapper.h"

#include <QCryptographicHash>
#include <QPushButton>
#include <QUrl>

#include "core/PictureFetch.h"
#include "platform/DataFolder.h"

ImgWrapperBase::ImgWrapperBase(QWidget* self, QBoxLayout* layout, bool useCache)
    : self_(self), imageButton_(new QPushButton(self)), useCache_(useCache) {
    imageButton_->setFlat(true);
    layout->addWidget(imageButton_);
}

ImgWrapperBase::~ImgWrapperBase() {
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
    // The file is named by the SHA-256 of the encoded address, in 64 hex characters, under the
    // roaming app-data folder.
    const QString name = QString::fromLatin1(QCryptographicHash::hash(address, QCryptographicHash::Sha256).toHex());
    return QString::fromStdString(platform::RoamingAppDataFolder()) + QStringLiteral("/OVClientShell/cache/") +
           name + QStringLiteral(".png");
}

void ImgWrapperBase::load(const QString& url, bool keepSize) {
    keepSize_ = keepSize;
    const quint64 load = ++latestLoad_;
    ++pending_;
    PictureRequest request;
    request.url = url;
    // The button's size is read now, so a later resize does not change this load's scale.
    if (!keepSize) request.scaledTo = imageButton_->size();
    if (useCache_) request.cacheFile = cacheFileOf(url);
    // Runs only while the wrapper lives.
    fetchPicture(request, self_, [this, load](const QImage& picture) {
        --pending_;
        // Example: loads 1 and 2 start, and picture 1 arrives while latestLoad_ is 2, so it is
        // dropped; pending_ still falls for every load that ends, null pictures included.
        if (picture.isNull() || load != latestLoad_) return;
        const QPixmap pixmap = QPixmap::fromImage(picture);
        setPixmap(pixmap);
        onImageReady(pixmap);
    });
}

void loadRemoteImage(ImgWrapperBase* wrapper, const QString& url, bool keepSize) { wrapper->load(url, keepSize); }
