// A widget showing one picture on a flat button, loaded from the service's picture servers
// and kept in the per-user image cache.
#pragma once

#include <QBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QPixmap>
#include <QString>
#include <functional>

#include "widgets/Widget.h"

class QPushButton;

// The part of ImgWrapper that does not depend on its layout.
class ImgWrapperBase {
  public:
    virtual ~ImgWrapperBase();
    ImgWrapperBase(const ImgWrapperBase&) = delete;
    ImgWrapperBase& operator=(const ImgWrapperBase&) = delete;

    QPushButton* imageButton() const { return imageButton_; }
    bool usesCache() const { return useCache_; }
    // Whether a load has not ended yet.
    bool loading() const { return pending_ > 0; }

    // With the keep-size flag of the latest load the button takes the picture's size.
    void setPixmap(const QPixmap& pixmap);
    void setImageReadyCallback(std::function<void()> callback) { imageReady_ = std::move(callback); }
    // Runs on a left press on the wrapper.
    void setSecondCallback(std::function<void()> callback) { clicked_ = std::move(callback); }

    virtual void setImageIcon(const QIcon& icon);
    // Runs once a picture is shown, from the cache or the network.
    virtual void onImageReady(const QPixmap& pixmap);

    // Where the picture of an address is cached: the cache folder and a name made from the
    // whole address, so two addresses never share a file.
    static QString cacheFileOf(const QString& url);

  protected:
    ImgWrapperBase(QWidget* self, QBoxLayout* layout, bool useCache);
    void runClickCallback() const;

  private:
    friend void loadRemoteImage(ImgWrapperBase* wrapper, const QString& url, bool keepSize);
    void load(const QString& url, bool keepSize);

    QWidget* const self_;
    QPushButton* const imageButton_;
    bool keepSize_ = false;
    const bool useCache_;
    std::function<void()> imageReady_;
    std::function<void()> clicked_;
    // Numbers the loads: only the latest one's picture is shown; earlier pictures that
    // arrive late are still cached.
    quint64 latestLoad_ = 0;
    int pending_ = 0;
};

template <class Layout>
class ImgWrapper : public Widget<Layout>, public ImgWrapperBase {
  public:
    explicit ImgWrapper(QWidget* parent = nullptr, bool useCache = true)
        : Widget<Layout>(parent), ImgWrapperBase(this, this->layout_, useCache) {}

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) runClickCallback();
        QWidget::mousePressEvent(event);
    }
};

// Shows the picture at the address on the wrapper, once the picture fetch (PictureFetch.h)
// has it: from the cache when that holds it, otherwise downloaded, then cached. Without
// keepSize the picture is stretched to the button's size. A failed download, or a picture
// over the fetch's limits, changes nothing on the wrapper.
void loadRemoteImage(ImgWrapperBase* wrapper, const QString& url, bool keepSize);
