#include "pages/Banners.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QThread>
#include <QUrl>
#include <thread>

#include "core/APIWrapper.h"
#include "core/Analytics.h"
#include "core/CoreLinkApi.h"
#include "core/JsonValue.h"
#include "core/Workers.h"
#include "widgets/ImgWrapper.h"

// What the worker and the strip share. `owner` is read and written on the GUI thread only;
// `stop` is the strip's word to the worker.
struct Banners::Loop {
    Banners* owner = nullptr;
    std::atomic<bool> stop{false};
};

namespace {

// Sleeps for ms in short steps, so that a strip going away or the quit need not wait.
void pause(int ms, const std::atomic<bool>& stop) {
    for (int slept = 0; slept < ms && !stop.load() && !workersClosing(); slept += 50) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, ms - slept)));
    }
}

// Runs `work` on the GUI thread and waits for it: one reply at a time, handled before the
// loop decides whether to go on.
template <class Work>
void onGuiThreadAndWait(Work work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (QThread::currentThread() == application->thread()) {
        work();
    } else {
        QMetaObject::invokeMethod(application, std::move(work), Qt::BlockingQueuedConnection);
    }
}

}  // namespace

Banners::Banners(int position, QWidget* parent)
    : Widget<QHBoxLayout>(parent), loop_(std::make_shared<Loop>()), position_(position) {
    loop_->owner = this;
    layout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout_->setSpacing(10);
    connect(this, &Banners::SigOnRecvBanners, this, &Banners::slotRecvBanners);
}

Banners::~Banners() {
    loop_->owner = nullptr;
    loop_->stop = true;
}

void Banners::startFetching() {
    std::shared_ptr<Loop> loop = loop_;
    const int position = position_;
    const int retryMs = retryMs_;
    onGuiThreadAndWait([loop] {
        if (loop->owner) loop->owner->fetching_ = true;
    });
    runDetached([loop, position, retryMs] {
        for (int attempt = 0; attempt < kAttempts && !loop->stop.load(); ++attempt) {
            if (attempt > 0) {
                pause(retryMs, loop->stop);
                if (loop->stop.load() || workersClosing()) break;
            }
            const std::string token = APIWrapper::instance()->token();
            const char* text = nullptr;
            unsigned int length = 0;
            const int result = coreLink().GetBannerList(token.c_str(), "", position, &text, &length);
            // CoreLink's buffer changes with its next call: the GUI thread gets a copy.
            const QByteArray copy = result == 0 && text ? QByteArray(text, static_cast<int>(length)) : QByteArray();
            onGuiThreadAndWait([loop, result, copy] {
                if (loop->owner) emit loop->owner->SigOnRecvBanners(result, copy);
            });
        }
        onGuiThreadAndWait([loop] {
            if (loop->owner) loop->owner->fetching_ = false;
        });
    });
}

void Banners::slotRecvBanners(int result, const QByteArray& text) {
    if (result < 0) return;
    const std::optional<QJsonObject> reply = jsonvalue::parseObject(text);
    if (!reply) {
        qDebug("banners: the reply of place %d is no JSON object", position_);
        return;
    }
    for (const QJsonValue& entry : reply->value(QLatin1String("banners")).toArray()) {
        if (!entry.isObject()) continue;
        const QJsonObject banner = entry.toObject();
        auto* wrapper = new ImgWrapper<QHBoxLayout>(this, true);
        loadRemoteImage(wrapper, jsonvalue::textOf(banner, "ad_image"), true);
        const QString target = jsonvalue::textOf(banner, "click_url");
        const QString title = jsonvalue::textOf(banner, "title");
        if (!target.isEmpty()) wrapper->setCursor(Qt::PointingHandCursor);
        connect(wrapper->imageButton(), &QPushButton::clicked, this,
                [this, target, title] { onBannerClicked(target, title); });
        layout_->addWidget(wrapper);
        loop_->stop = true;
    }
}

void Banners::onBannerClicked(const QString& target, const QString& title) {
    if (!target.isEmpty()) {
        const QUrl address(target, QUrl::StrictMode);
        const QString scheme = address.scheme().toLower();
        if (address.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
            // UTF-8, as the service wrote it: a page of Chinese name reaches the site whole.
            coreLink().GotoUrl(APIWrapper::instance()->token().c_str(), target.toUtf8().constData());
        } else {
            qDebug("banners: a target that is not a web page is not opened (scheme \"%s\")", qPrintable(scheme));
        }
    }
    analytics().uploadEvent("PC_ad_utm_app",
                            QJsonObject{{"ad_type", target.isEmpty() ? "1" : "2"},
                                        {"ad_position", position_ == 1 ? "1" : "12"},
                                        {"ad_title", title}});
}
