// The recharge page with the real CoreLink against the test bed, on a virtual X screen: the
// tiers and pictures the service serves, the QR code of the order placed, its payment
// announced once and the balance grown.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "core/APIWrapper.h"
#include "core/CurrentUser.h"
#include "core/Deployment.h"
#include "core/JsonValue.h"
#include "core/Workers.h"
#include "e2e/EndToEnd.h"
#include "pages/Banners.h"
#include "pages/OVUserInfo.h"
#include "pages/QRCode.h"
#include "pages/Recharge.h"
#include "pages/RechargeCheck.h"
#include "pages/RechargeStall.h"
#include "testbed/ImageHost.h"
#include "testbed/QrReader.h"
#include "testbed/WebApi.h"
#include "widgets/Toast.h"

namespace {

using testing_support::serveEventsUntil;

// The colour in the middle of what a button shows; 0 when it shows nothing.
QRgb middleColour(const QPushButton* button) {
    if (button->icon().isNull()) return 0;
    const QImage image = button->icon().pixmap(button->iconSize()).toImage();
    return image.pixel(image.width() / 2, image.height() / 2) & 0xFFFFFF;
}

// What a phone reads from the QR code the button shows.
std::string scanned(const QPushButton* button) {
    if (button->icon().isNull()) return {};
    const QImage grey = button->icon().pixmap(button->iconSize()).toImage().convertToFormat(QImage::Format_Grayscale8);
    // zbar wants rows without padding.
    std::vector<unsigned char> pixels;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        pixels.insert(pixels.end(), row, row + grey.width());
    }
    return testbed::ReadQrCode(pixels.data(), grey.width(), grey.height());
}

TEST(RechargeE2eTest, APaymentThroughTheServedQrCodeIsAnnouncedOnceAndGrowsTheBalance) {
    testbed::WebApi* const api = &e2e::bed().api;
    testbed::ImageHost* const pictures = &e2e::bed().pictures;
    // The service hands its pictures (banners, corner icons, the user's) out at the picture host.
    api->ServePicturesFrom([pictures](const std::string& address) { return pictures->UrlOf(address); });
    api->SetRechargeTiers({{12, 10, "小试", "", std::string(testbed::kPictureHost) + "corner/hot.png", 0},
                           {60, 50, "超值", "<p>赠送10星贝</p>", "", 1}});
    testbed::TestUser user = *api->User(testbed::kDefaultUser);
    user.profile.ext = "5";
    api->AddUser(user);

    ASSERT_TRUE(e2e::bed().started()) << APIWrapper::instance()->initError();
    Recharge page;
    page.banners()->setRetryIntervalMs(50);
    page.startUp();
    WorkerResult signedIn;
    std::thread([&] { APIWrapper::instance()->LoginApp(user.name, user.password, &signedIn); }).join();
    ASSERT_EQ(signedIn.result, 0);
    const std::optional<QJsonObject> record = jsonvalue::parseObject(QByteArray::fromStdString(signedIn.text));
    ASSERT_TRUE(record);
    CurrentUser::getInstance()->setUser(UserRecord::fromJson(*record));

    // The tiers of the service, the corner icon and the banner from the picture host.
    ASSERT_TRUE(serveEventsUntil([&] { return page.stall()->grid()->count() == 3; }));
    auto* first = qobject_cast<StallItem*>(page.stall()->group()->button(0));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(serveEventsUntil([&] {
        return middleColour(first->corner()->imageButton()) == testbed::ImageHost::ColourOf("/corner/hot.png");
    }));
    // A ribbon over the tile's corner: the tile shows through the rest of the badge.
    const QImage badge = first->corner()->imageButton()->icon().pixmap(first->corner()->imageButton()->iconSize()).toImage();
    EXPECT_EQ(badge.size(), QSize(testbed::ImageHost::kBadgeSide, testbed::ImageHost::kBadgeSide));
    EXPECT_EQ(qAlpha(badge.pixel(2, badge.height() - 3)), 0);
    ASSERT_TRUE(serveEventsUntil([&] { return !page.banners()->fetching(); }));
    ASSERT_EQ(page.banners()->mainLayout()->count(), 1);
    auto* banner = dynamic_cast<ImgWrapperBase*>(page.banners()->mainLayout()->itemAt(0)->widget());
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(serveEventsUntil(
        [&] { return middleColour(banner->imageButton()) == testbed::ImageHost::ColourOf("/r1.png"); }));
    EXPECT_EQ(banner->imageButton()->size(),
              QSize(testbed::ImageHost::kBannerWidth, testbed::ImageHost::kBannerHeight))
        << "shown at the size it was served";

    // Shown, the page orders the chosen tier by WeChat and shows the gateway's QR picture.
    int announced = 0;
    QObject::connect(MsgPopup::instance(), &Toast::SigPopup, MsgPopup::instance(), [&](const QString& text) {
        if (text == QStringLiteral("充值成功")) ++announced;
    });
    page.resize(1280, 670);
    page.show();
    page.showPage();
    ASSERT_TRUE(serveEventsUntil([&] { return api->Orders().size() == 1 && page.qrCode()->valid(); }));
    const testbed::ChargeOrder order = api->Orders().front();
    EXPECT_EQ(order.money, 10);
    EXPECT_EQ(order.type, "pcWeixinScan");
    std::string payment;
    ASSERT_TRUE(serveEventsUntil([&] { return !(payment = scanned(page.qrCode()->picture()->imageButton())).empty(); }));
    EXPECT_NE(payment.find(order.paycode), std::string::npos) << payment;
    EXPECT_EQ(currentPayCode().get(), order.paycode);
    if (const QString shots = qEnvironmentVariable("OV_WIDGET_SHOTS"); !shots.isEmpty()) {
        QDir().mkpath(shots);
        EXPECT_TRUE(page.grab().save(QDir(shots).filePath(QStringLiteral("recharge_page_served.png"))));
    }

    // Paid: announced once, however many checks follow, and the card shows the new balance.
    ASSERT_TRUE(api->PayOrder(order.paycode));
    ASSERT_TRUE(serveEventsUntil([&] { return page.userCard()->balanceLabel()->text() == QStringLiteral("星贝：17"); }));
    const size_t checks = api->RequestsTo("/api/dealControl.php").size();
    ASSERT_TRUE(serveEventsUntil([&] { return api->RequestsTo("/api/dealControl.php").size() >= checks + 2; }));
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(CurrentUser::getInstance()->record().ext, 17);

    page.setVisible(false);
    ASSERT_TRUE(serveEventsUntil([&] { return !page.rechargeCheck()->threadAlive(); }));
    joinWorkers();
}

}  // namespace
