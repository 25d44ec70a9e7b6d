// The one picture fetch against the test bed's picture host: every hostile picture is refused
// for its own reason while a timer on the GUI thread keeps ticking, and what the header says
// is checked before a pixel is decoded.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QImage>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <memory>
#include <optional>

#include "DebugLog.h"
#include "EventLoop.h"
#include "core/PictureFetch.h"
#include "testbed/ImageHost.h"
#include "testbed/Png.h"

using testing_support::GuiStallWatch;
using testing_support::serveEventsUntil;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kLongestGapMs = GuiStallWatch::kLongestGapMs;

class PictureFetchTest : public testing::Test {
  protected:
    void SetUp() override {
        savedTls_ = QSslConfiguration::defaultConfiguration();
        QSslConfiguration tls = savedTls_;
        tls.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(ca_.CaCertPem())));
        QSslConfiguration::setDefaultConfiguration(tls);
        host_.Start();
    }
    void TearDown() override {
        host_.Stop();
        QSslConfiguration::setDefaultConfiguration(savedTls_);
    }

    QString url(const std::string& path) const { return QString::fromStdString(host_.UrlOf(path)); }

    // Fetches and waits for the answer; nullopt when none came.
    std::optional<QImage> fetch(const PictureRequest& request, QObject* receiver = nullptr) {
        QObject own;
        std::optional<QImage> answer;
        fetchPicture(request, receiver ? receiver : &own, [&](const QImage& picture) { answer = picture; });
        if (!serveEventsUntil([&] { return answer.has_value(); })) return std::nullopt;
        return answer;
    }

    QSslConfiguration savedTls_;
    testbed::TestCa ca_;
    testbed::ImageHost host_{ca_};
};

}  // namespace

TEST_F(PictureFetchTest, EachHostilePictureIsRefusedForItsReasonAndTheGuiThreadKeepsTicking) {
    using testbed::ImageHost;
    // Long enough for the picture host to make its giant picture, short for one that never answers.
    const PictureLimits generous{30000, 2 * 1024 * 1024, 2048 * 2048};
    host_.SetStall(60s);
    const struct {
        const char* what;
        const char* path;
        int timeoutMs;
        const char* reason;
    } cases[] = {
        {"a body of a gibibyte", ImageHost::kGiantBodyPath, generous.timeoutMs, "larger than 2097152 bytes"},
        {"16000 x 16000 pixels in 750 KB", ImageHost::kGiantPicturePath, generous.timeoutMs, "16000 x 16000 pixels"},
        {"a header claiming 16000 x 16000", ImageHost::kGiantHeaderPath, generous.timeoutMs, "16000 x 16000 pixels"},
        {"a tebibyte announced", ImageHost::kGiantLengthPath, generous.timeoutMs, "announced"},
        {"one pixel on a 16000 x 16000 GIF screen", ImageHost::kGiantScreenPath, generous.timeoutMs,
         "16000 x 16000 pixels"},
        {"a server that never answers", ImageHost::kStallPath, 500, "took longer than 500 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DebugLog log;
        PictureRequest request;
        request.url = url(c.path);
        request.limits = generous;
        request.limits.timeoutMs = c.timeoutMs;
        GuiStallWatch watch;
        const std::optional<QImage> picture = fetch(request);
        ASSERT_TRUE(picture.has_value());
        EXPECT_TRUE(picture->isNull());
        EXPECT_TRUE(DebugLog::text().contains(QString::fromLatin1(c.reason)))
            << DebugLog::text().toStdString();
        EXPECT_LE(watch.longestGapMs(), kLongestGapMs);
    }

    // The same host's plain picture comes through, scaled as asked.
    const std::string address = host_.PictureAddresses().front();
    PictureRequest plain;
    plain.url = url(address);
    plain.scaledTo = QSize(24, 16);
    GuiStallWatch watch;
    const std::optional<QImage> picture = fetch(plain);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->size(), QSize(24, 16));
    EXPECT_EQ(picture->pixel(12, 8) & 0xFFFFFF, ImageHost::ColourOf(address.substr(address.find('/', 8))));
    EXPECT_LE(watch.longestGapMs(), kLongestGapMs);
}

TEST_F(PictureFetchTest, OnlyWebAddressesAreFetched) {
    for (const char* elsewhere : {"file:///etc/passwd", "qrc:/icons/logo.png", "ftp://127.0.0.1/a.png",
                                  "data:image/png;base64,AAAA", "javascript:alert(1)", "", "https://"}) {
        SCOPED_TRACE(elsewhere);
        PictureRequest request;
        request.url = QString::fromLatin1(elsewhere);
        const std::optional<QImage> picture = fetch(request);
        ASSERT_TRUE(picture.has_value());
        EXPECT_TRUE(picture->isNull());
    }
    EXPECT_TRUE(host_.Requests().empty());
}

TEST_F(PictureFetchTest, AReceiverGoneBeforeThePictureCameHearsNothing) {
    host_.SetStall(60s);
    auto receiver = std::make_unique<QObject>();
    bool heard = false;
    PictureRequest request;
    request.url = url(testbed::ImageHost::kStallPath);
    request.limits.timeoutMs = 200;
    fetchPicture(request, receiver.get(), [&](const QImage&) { heard = true; });
    ASSERT_TRUE(serveEventsUntil([&] { return !host_.Requests().empty(); }));
    receiver.reset();
    QElapsedTimer clock;
    clock.start();
    serveEventsUntil([&] { return clock.hasExpired(500); });
    EXPECT_FALSE(heard) << "the fetch ended past its time-out, unheard";
}

TEST(DecodePictureTest, TheHeadersSizeIsCheckedBeforeDecoding) {
    const std::string small = testbed::EncodeRgbPng(48, 32, std::vector<unsigned char>(48 * 32 * 3, 0x40));
    const QByteArray picture = QByteArray::fromStdString(small);
    const QByteArray claim = QByteArray::fromStdString(testbed::PngClaimingSize(480, 320));
    const QByteArray header = QByteArray::fromStdString(testbed::PngClaimingSize(100000, 100000));
    const QByteArray onScreen = QByteArray::fromStdString(testbed::GifOnScreen(48, 32));
    const QByteArray giantScreen = QByteArray::fromStdString(testbed::GifOnScreen(16000, 16000));
    const PictureLimits limits{1000, 4096, 48 * 32};
    const struct {
        const char* what;
        QByteArray bytes;
        PictureLimits limits;
        QSize scaledTo;
        QSize shown;  // empty: refused
        const char* reason;
        // A pixel of the picture shown, and its colour.
        QPoint at = QPoint(24, 16);
        unsigned colour = 0x404040;
    } cases[] = {
        {"as many pixels as allowed", picture, limits, QSize(), QSize(48, 32), ""},
        {"one pixel fewer allowed", picture, {1000, 4096, 48 * 32 - 1}, QSize(), QSize(), "48 x 32 pixels"},
        {"scaled", picture, limits, QSize(7, 5), QSize(7, 5), ""},
        // Within the cap, a header without its pixels still decodes to nothing; the giant one
        // is refused from its header alone.
        {"a header claiming 480 x 320 and no pixels", claim, {1000, 4096, 480 * 320}, QSize(), QSize(), ""},
        {"a header claiming 100000 x 100000", header, limits, QSize(), QSize(), "100000 x 100000 pixels"},
        // A GIF's frame is decoded onto its logical screen, which the reader leaves out of the
        // size it gives once the screen is large.
        {"a pixel on a GIF screen as large as allowed", onScreen, limits, QSize(), QSize(48, 32), "", QPoint(0, 0), 0},
        {"a pixel on a 16000 x 16000 GIF screen", giantScreen, limits, QSize(), QSize(), "16000 x 16000 pixels"},
        {"more bytes than allowed", picture, {1000, picture.size() - 1, 48 * 32}, QSize(), QSize(), "larger than"},
        {"not a picture", "<html>404</html>", limits, QSize(), QSize(), "no picture size"},
        {"nothing", QByteArray(), limits, QSize(), QSize(), "no picture size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString why;
        const QImage decoded = decodePicture(c.bytes, c.limits, c.scaledTo, &why);
        EXPECT_EQ(decoded.isNull(), c.shown.isEmpty());
        if (c.shown.isEmpty()) {
            EXPECT_FALSE(why.isEmpty());
            EXPECT_TRUE(why.contains(QString::fromLatin1(c.reason))) << why.toStdString();
        } else {
            EXPECT_EQ(decoded.size(), c.shown);
            const QPoint at(c.at.x() * decoded.width() / 48, c.at.y() * decoded.height() / 32);
            EXPECT_EQ(decoded.pixel(at) & 0xFFFFFF, c.colour);
        }
    }
}
