// A strip of the service's advertisement pictures for one place of the front end. The
// pictures come from CoreLink on a worker, a second apart until a reply holds some; a click
// opens the banner's page in the browser, signed in, and is reported for analytics.
#pragma once

#include <QByteArray>
#include <QHBoxLayout>
#include <QString>
#include <atomic>
#include <memory>

#include "widgets/Widget.h"

class Banners : public Widget<QHBoxLayout> {
    Q_OBJECT

  public:
    static constexpr int kAttempts = 10;

    // `position`: the place the banners are for (1 the home page, 2 the recharge page).
    explicit Banners(int position, QWidget* parent = nullptr);
    ~Banners() override;

    // Starts the fetch loop on a worker: GetBannerList, the reply handed to the GUI thread,
    // then a pause, until a reply brought banners or kAttempts calls were made. Any thread.
    void startFetching();
    // GUI thread: whether the loop has not yet reported its end.
    bool fetching() const { return fetching_; }
    int position() const { return position_; }
    // The pause between two attempts; one second unless a test shortens it. Before the start.
    void setRetryIntervalMs(int ms) { retryMs_ = ms; }

    // What a click on a banner does: open the target (only http and https) through CoreLink
    // and report the click.
    void onBannerClicked(const QString& target, const QString& title);

  signals:
    // GetBannerList's result and a copy of its text.
    void SigOnRecvBanners(int result, QByteArray text);

  private slots:
    void slotRecvBanners(int result, const QByteArray& text);

  private:
    struct Loop;
    // Shared with the worker: it outlives the strip when the strip goes first.
    std::shared_ptr<Loop> loop_;
    const int position_;
    int retryMs_ = 1000;
    bool fetching_ = false;
};
