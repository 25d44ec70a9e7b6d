// Drives the WeChat and QQ page dialogs from a test: opens one and acts while it shows, or
// approves its scan from another thread, as the user's phone would.
#pragma once

#include <QTimer>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "signin/OpenPlatformSignIn.h"
#include "signin/PlatformPageDialog.h"
#include "signin/QQDialog.h"
#include "signin/WxDialog.h"
#include "testbed/OpenPlatforms.h"

// Opens the platform's page dialog, through `open` (a button the user presses) when given;
// while it shows, `shown` runs once from its event loop. Returns when the dialog has closed.
inline void openPage(OpenPlatformSignIn& signIn, testbed::OpenPlatforms::Platform which,
                     std::function<void(PlatformPageDialog*)> shown, std::function<void()> open = {}) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [&signIn, which, poll, shown] {
        PlatformPageDialog* dialog = which == testbed::OpenPlatforms::WeChat
                                         ? static_cast<PlatformPageDialog*>(signIn.wxDialog())
                                         : static_cast<PlatformPageDialog*>(signIn.qqDialog());
        if (!dialog || !dialog->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        shown(dialog);
    });
    poll->start(5);
    if (open) {
        open();
    } else if (which == testbed::OpenPlatforms::WeChat) {
        signIn.slotWeixinClick();
    } else {
        signIn.slotQQClick();
    }
}

// Opens the page and approves its scan as `openid`'s user; true once the page showed a scan
// to approve (the dialog has closed by then).
inline bool scanAndApprove(OpenPlatformSignIn& signIn, testbed::OpenPlatforms& platforms,
                           testbed::OpenPlatforms::Platform which, const std::string& openid,
                           std::function<void(PlatformPageDialog*)> shown = {}, std::function<void()> open = {}) {
    bool approved = false;
    std::thread approver;
    openPage(signIn, which, [&](PlatformPageDialog* dialog) {
        if (shown) shown(dialog);
        // A page that never gets its scan must not keep the test waiting for ever. The web engine
        // asks for the page's QR code after it has started, which under the sanitizers on a busy
        // machine takes many seconds: the bounds only end a run that failed.
        QTimer::singleShot(75000, dialog, [dialog] { dialog->close(); });
        approver = std::thread([&] { approved = platforms.Approve(which, openid, std::chrono::seconds(60)); });
    }, std::move(open));
    if (approver.joinable()) approver.join();
    return approved;
}
