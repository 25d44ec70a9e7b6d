/*
 * Tests ImgWrapper<QHBoxLayout> loading pictures from a local TLS image host. SetUp points the
 * roaming app-data folder at a temporary directory that contains the cache folder, makes the
 * default TLS configuration trust only the test CA, and starts a host serving the fixture's
 * catalogue. TearDown stops the host and restores both settings. Each test calls loadRemoteImage
 * and pumps events until the wrapper settles. It then compares the centre colour shown with the
 * colour the host paints for that path, counts the host's requests, and checks the file
 * cacheFileOf names.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "core/PictureFetch.h"
#include "platform/DataFolder.h"
#include "testbed/ImageHost.h"
#include "testbed/Png.h"
#include "widgets/ImgWrapper.h"

using testing_support::serveEventsUntil;
using namespace std::chrono_literals;

namespace {

// url() turns these catalogue addresses into addresses on the test host. colourOf gives the colour
// the host paints for their paths.
constexpr char kListPicture[] = "https://img.test/g1001-list.png";
constexpr char kMainPicture[] = "https://img.test/g1001-main.png";

using Wrapper = ImgWrapper<QHBoxLayout>;

// The colour in the middle of what the wrapper's button shows; 0 when it shows nothing.
QRgb shownColour(const ImgWrapperBase& wrapper) {
    const QPushButton* button = wrapper.imageButton();
    // A wrapper with no picture reads as 0.
    if (button->icon().isNull()) return 0;
    const QImage image = button->icon().pixmap(button->iconSize()).toImage();
    // Masking drops alpha so only RGB is compared; 0xFF336699 becomes 0x336699.
    return image.pixel(image.width() / 2, image.height() / 2) & 0xFFFFFF;
}

void trustOnly(const testbed::TestCa& ca) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // This replaces the whole CA list, so a certificate not issued by `ca` fails verification.
    // That is what turns away the impostor host below.
    config.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(ca.CaCertPem())));
    QSslConfiguration::setDefaultConfiguration(config);
}

// A wrapper whose button is 24 x 16 and that counts its image-ready callbacks.
struct CountingWrapper {
    explicit CountingWrapper(bool useCache = true) : wrapper(std::make_unique<Wrapper>(nullptr, useCache)) {
        // A fixed 24 x 16 button lets a stretched picture be told apart from one that resized the
        // button.
        wrapper->imageButton()->setFixedSize(24, 16);
        wrapper->imageButton()->setIconSize(QSize(24, 16));
        // The callback holds `this`; that is sound because the wrapper it is given to is a member
        // and dies with the counter.
        wrapper->setImageReadyCallback([this] { ++ready; });
    }
    // Every load ended.
    bool settled() const { return !wrapper->loading(); }

    std::unique_ptr<Wrapper> wrapper;
    int ready = 0;
};

class ImgWrapperTest : public testing::Test {
  protected:
    // The data folder is redirected first, so cache paths exist before any load. The default TLS
    // configuration is saved before trustOnly replaces it, so TearDown can put it back.
    void SetUp() override {
        ASSERT_TRUE(dataFolder_.isValid());
        platform::SetRoamingAppDataFolderForTesting(dataFolder_.path().toStdString());
        ASSERT_TRUE(QDir().mkpath(dataFolder_.filePath(QStringLiteral("OVClientShell/cache"))));
        savedTls_ = QSslConfiguration::defaultConfiguration();
        trustOnly(ca_);
        host_ = std::make_unique<testbed::ImageHost>(ca_, catalogue());
        host_->Start();
    }
    void TearDown() override {
        host_->Stop();
        QSslConfiguration::setDefaultConfiguration(savedTls_);
        platform::SetRoamingAppDataFolderForTesting(std::nullopt);
    }

    // Virtual so a derived fixture can serve other pictures. Calling it from SetUp, not from a
    // constructor, lets the override take effect.
    virtual testbed::Catalogue catalogue() const {
        testbed::Catalogue catalogue;
        testbed::Product product;
        product.pic_service_list = kListPicture;
        product.pic_service_main = kMainPicture;
        catalogue.products = {product};
        return catalogue;
    }

    // With tls false the host's plain-HTTP address is returned.
    QString url(const std::string& address, bool tls = true) const {
        return QString::fromStdString(host_->UrlOf(address, tls));
    }
    static QRgb colourOf(const std::string& path) { return testbed::ImageHost::ColourOf(path); }
    size_t requestsTo(const std::string& path) const {
        size_t count = 0;
        // Counts exact path matches in the host's record.
        for (const auto& request : host_->Requests()) count += request.path == path;
        return count;
    }

    QTemporaryDir dataFolder_;
    QSslConfiguration savedTls_;
    testbed::TestCa ca_;
    std::unique_ptr<testbed::ImageHost> host_;
};

}  // namespace

TEST_F(ImgWrapperTest, ADownloadedPictureIsShownCachedAndThenServedFromTheCache) {
    struct Case {
        const char* what;
        std::string address;
        bool tls;
    };
    const Case cases[] = {
        {"https", kListPicture, true},
        {"http", kMainPicture, false},
        {"redirect", "https://img.test/redirect/g1001-main.png", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the list address serves the list picture; the http and redirect cases both end at
        // the main picture.
        const QRgb expected = colourOf(c.address == kListPicture ? "/g1001-list.png" : "/g1001-main.png");
        const QString address = url(c.address, c.tls);
        // Removes the cache file and clears the host's record, so each case starts with a real
        // download.
        QFile::remove(ImgWrapperBase::cacheFileOf(address));
        host_->ClearRecord();

        CountingWrapper downloaded;
        loadRemoteImage(downloaded.wrapper.get(), address, false);
        // Waits for the picture to be shown. The cache write may finish later, hence the separate
        // wait for settled below.
        ASSERT_TRUE(serveEventsUntil([&] { return downloaded.ready == 1; }));
        EXPECT_EQ(shownColour(*downloaded.wrapper), expected);
        EXPECT_EQ(downloaded.wrapper->imageButton()->size(), QSize(24, 16)) << "stretched to the button";
        EXPECT_TRUE(serveEventsUntil([&] { return downloaded.settled(); }));
        EXPECT_TRUE(QFile::exists(ImgWrapperBase::cacheFileOf(address)));
        const std::filesystem::path cacheFile = ImgWrapperBase::cacheFileOf(address).toStdString();
        // Masked permissions must be exactly owner read and write, 0600.
        EXPECT_EQ(std::filesystem::status(cacheFile).permissions() & std::filesystem::perms::mask,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << "the user's alone";

        // Snapshot of the host's request count. The second, cached load must add nothing to it.
        const size_t requests = host_->Requests().size();
        EXPECT_GE(requests, 1u);
        CountingWrapper cached;
        loadRemoteImage(cached.wrapper.get(), address, false);
        ASSERT_TRUE(serveEventsUntil([&] { return cached.settled(); }));
        EXPECT_EQ(cached.ready, 1);
        EXPECT_EQ(shownColour(*cached.wrapper), expected);
        EXPECT_EQ(host_->Requests().size(), requests);
    }
}

TEST_F(ImgWrapperTest, KeepSizeGivesTheButtonThePicturesSizeAndALeftPressRunsTheClickCallback) {
    CountingWrapper counting;
    // keepSize true resizes both the button and its icon to the picture's own size, overriding 24
    // x 16.
    loadRemoteImage(counting.wrapper.get(), url(kListPicture), true);
    ASSERT_TRUE(serveEventsUntil([&] { return counting.ready == 1; }));
    const QSize pictureSize(testbed::ImageHost::kWidth, testbed::ImageHost::kHeight);
    EXPECT_EQ(counting.wrapper->imageButton()->size(), pictureSize);
    EXPECT_EQ(counting.wrapper->imageButton()->iconSize(), pictureSize);

    int clicks = 0;
    counting.wrapper->setSecondCallback([&] { ++clicks; });
    // The right press must not count; only the left press reaches the callback.
    QTest::mousePress(counting.wrapper.get(), Qt::RightButton);
    QTest::mousePress(counting.wrapper.get(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

// Banners, avatars, QR codes and corner icons: whatever goes wrong or is hostile, the wrapper
// is left as it was, nothing is cached and the GUI thread keeps serving its events.
TEST_F(ImgWrapperTest, AFailedOrHostileDownloadChangesNothing) {
    using testbed::ImageHost;
    // The deployment's time-out bounds a server that never answers: shorter here, and still as
    // long as a fetch that held the GUI thread would hold it where the watch sees it.
    setPictureLimitsForTesting(
        PictureLimits{testing_support::GuiStallWatch::kHeldMs, 2 * 1024 * 1024, 2048 * 2048});
    // The stall is far longer than the time-out, so only the time-out can end that case.
    host_->SetStall(60s);
    testbed::TestCa stranger;
    // Signed by a CA the default configuration does not trust.
    testbed::ImageHost impostor(stranger, catalogue());
    impostor.Start();
    struct Case {
        const char* what;
        QString address;
    };
    const Case cases[] = {
        {"404", url(ImageHost::kMissingPath)},
        {"not a picture", url(ImageHost::kNotAPicturePath)},
        {"a server that never answers", url(ImageHost::kStallPath)},
        {"an untrusted certificate", QString::fromStdString(impostor.UrlOf(kListPicture))},
        {"a body of a gibibyte", url(ImageHost::kGiantBodyPath)},
        {"16000 x 16000 pixels", url(ImageHost::kGiantPicturePath)},
        {"a header claiming 16000 x 16000", url(ImageHost::kGiantHeaderPath)},
        {"a tebibyte announced", url(ImageHost::kGiantLengthPath)},
    };
    for (const Case& c : cases) {
        for (const bool keepSize : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (keepSize ? ", at its own size" : ", stretched"));
            CountingWrapper counting;
            // Tracks the longest gap between GUI events while the load runs, to catch a fetch that
            // holds the GUI thread.
            testing_support::GuiStallWatch watch;
            loadRemoteImage(counting.wrapper.get(), c.address, keepSize);
            // Every case must end on its own, with no picture, no ready callback and no cache
            // file.
            EXPECT_TRUE(serveEventsUntil([&] { return counting.settled(); }));
            EXPECT_LE(watch.longestGapMs(), testing_support::GuiStallWatch::kLongestGapMs);
            EXPECT_EQ(counting.ready, 0);
            EXPECT_TRUE(counting.wrapper->imageButton()->icon().isNull());
            EXPECT_EQ(counting.wrapper->imageButton()->size(), QSize(24, 16));
            EXPECT_FALSE(QFile::exists(ImgWrapperBase::cacheFileOf(c.address)));
        }
    }
    impostor.Stop();
    // Restores the default limits so they do not carry into other tests.
    setPictureLimitsForTesting(std::nullopt);
}

// A cache file too large to take, as an older client may have left, is downloaded again.
TEST_F(ImgWrapperTest, AGiantPictureInTheCacheIsNotDecodedButDownloadedAgain) {
    const QString address = url(kListPicture);
    QFile cached(ImgWrapperBase::cacheFileOf(address));
    ASSERT_TRUE(cached.open(QIODevice::WriteOnly));
    // The file claims a huge size in its header. It must be rejected before decoding and fetched
    // again, replacing the cache with a readable 24 x 16 picture.
    cached.write(QByteArray::fromStdString(testbed::PngClaimingSize(testbed::ImageHost::kGiantSide,
                                                                  testbed::ImageHost::kGiantSide)));
    cached.close();
    CountingWrapper counting;
    loadRemoteImage(counting.wrapper.get(), address, false);
    ASSERT_TRUE(serveEventsUntil([&] { return counting.ready == 1; }));
    EXPECT_EQ(shownColour(*counting.wrapper), colourOf("/g1001-list.png"));
    EXPECT_EQ(requestsTo("/g1001-list.png"), 1u);
    EXPECT_EQ(QImage(ImgWrapperBase::cacheFileOf(address)).size(), QSize(24, 16));
}

class SameNameImgWrapperTest : public ImgWrapperTest {
  protected:
    testbed::Catalogue catalogue() const override {
        testbed::Catalogue catalogue;
        testbed::Product product;
        // Two pictures with the same file name in different folders.
        product.pic_service_info = {"https://img.test/a/logo.png", "https://img.test/b/logo.png"};
        catalogue.products = {product};
        return catalogue;
    }
};

TEST_F(SameNameImgWrapperTest, PicturesWithTheSameFileNameKeepTheirOwnCacheFiles) {
    const QString a = url("https://img.test/a/logo.png");
    const QString b = url("https://img.test/b/logo.png");
    // Cache names must depend on more than the file name.
    EXPECT_NE(ImgWrapperBase::cacheFileOf(a), ImgWrapperBase::cacheFileOf(b));
    // The second pass must come from the cache, which the request counts of 1 after the loop
    // confirm.
    for (int pass = 0; pass < 2; ++pass) {  // downloaded, then from the cache
        SCOPED_TRACE(pass == 0 ? "downloaded" : "cached");
        CountingWrapper first;
        CountingWrapper second;
        loadRemoteImage(first.wrapper.get(), a, false);
        loadRemoteImage(second.wrapper.get(), b, false);
        ASSERT_TRUE(serveEventsUntil([&] { return first.ready == 1 && second.ready == 1; }));
        EXPECT_EQ(shownColour(*first.wrapper), colourOf("/a/logo.png"));
        EXPECT_EQ(shownColour(*second.wrapper), colourOf("/b/logo.png"));
    }
    EXPECT_EQ(requestsTo("/a/logo.png"), 1u);
    EXPECT_EQ(requestsTo("/b/logo.png"), 1u);
}

TEST_F(ImgWrapperTest, OverlappingLoadsAreEachHandledAndTheLatestIsShown) {
    CountingWrapper counting;
    const QString list = url(kListPicture);
    const QString main = url(kMainPicture);
    loadRemoteImage(counting.wrapper.get(), list, false);
    // The second load starts before the first ends. Only the later picture is shown and ready
    // fires once, but both are cached.
    loadRemoteImage(counting.wrapper.get(), main, false);
    EXPECT_TRUE(counting.wrapper->loading());
    ASSERT_TRUE(serveEventsUntil([&] { return counting.settled(); }));
    EXPECT_EQ(shownColour(*counting.wrapper), colourOf("/g1001-main.png"));
    EXPECT_EQ(counting.ready, 1) << "the earlier picture arrived too late to be shown";
    EXPECT_TRUE(QFile::exists(ImgWrapperBase::cacheFileOf(list))) << "but it was cached";
    EXPECT_TRUE(QFile::exists(ImgWrapperBase::cacheFileOf(main)));
}

TEST_F(ImgWrapperTest, ABrokenCacheFileIsDownloadedAgain) {
    const QString address = url(kListPicture);
    QFile broken(ImgWrapperBase::cacheFileOf(address));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // A valid PNG signature followed by junk: the file exists, but decoding fails.
    broken.write("\x89PNG\r\n\x1a\n cut short");
    broken.close();

    CountingWrapper counting;
    loadRemoteImage(counting.wrapper.get(), address, false);
    // The broken cache file must not be shown, synchronously or otherwise, before the download.
    EXPECT_EQ(counting.ready, 0);
    ASSERT_TRUE(serveEventsUntil([&] { return counting.ready == 1; }));
    EXPECT_EQ(shownColour(*counting.wrapper), colourOf("/g1001-list.png"));
    EXPECT_EQ(requestsTo("/g1001-list.png"), 1u);
    // The cache is rewritten with a picture that decodes.
    EXPECT_FALSE(QPixmap(ImgWrapperBase::cacheFileOf(address), "PNG").isNull());
}

TEST_F(ImgWrapperTest, WithoutTheCacheEveryLoadDownloadsAndNothingIsWritten) {
    const QString address = url(kListPicture);
    for (int load = 1; load <= 2; ++load) {
        // With the cache off, each load must reach the host; after load n the host has seen n
        // requests.
        CountingWrapper counting(false);
        loadRemoteImage(counting.wrapper.get(), address, false);
        ASSERT_TRUE(serveEventsUntil([&] { return counting.ready == 1; }));
        EXPECT_EQ(requestsTo("/g1001-list.png"), static_cast<size_t>(load));
    }
    EXPECT_FALSE(QFile::exists(ImgWrapperBase::cacheFileOf(address)));
}

TEST_F(ImgWrapperTest, AWrapperDestroyedWhileItsPictureLoadsIsLeftAlone) {
    // Delays the stall path's reply by 300 ms.
    host_->SetStall(300ms);
    auto counting = std::make_unique<CountingWrapper>();
    int ready = 0;
    // Replaces the counter's callback with one that writes to a local that outlives the wrapper. A
    // late callback would then be seen without touching the destroyed CountingWrapper.
    counting->wrapper->setImageReadyCallback([&] { ++ready; });
    loadRemoteImage(counting->wrapper.get(), url(testbed::ImageHost::kStallPath), false);
    loadRemoteImage(counting->wrapper.get(), url(kListPicture), false);
    // Waits until a request has reached the host, so a fetch is in flight when the wrapper is
    // destroyed.
    ASSERT_TRUE(serveEventsUntil([&] { return !host_->Requests().empty(); }));
    counting.reset();
    // Nothing of the dead wrapper may run when the replies would have come.
    QElapsedTimer clock;
    clock.start();
    // 500 ms is longer than the 300 ms stall, so both replies would have arrived by then.
    serveEventsUntil([&] { return clock.hasExpired(500); });
    EXPECT_EQ(ready, 0);
}
