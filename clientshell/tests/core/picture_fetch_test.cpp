// The one picture fetch against the test bed's picture host: every hostile picture is refused
// for its own reason while a timer on the GUI thread keeps ticking, and what the header says
// is checked before a pixel is decoded.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DebugLog.h"
#include "EventLoop.h"
#include "ProgressiveJpeg.h"
#include "core/PictureFetch.h"
#include "testbed/ImageHost.h"
#include "testbed/Png.h"
#include "testbed/WaitStretch.h"

using testing_support::GuiStallWatch;
using testing_support::serveEventsUntil;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kLongestGapMs = GuiStallWatch::kLongestGapMs;
// The reply's read-ahead and what Qt's network thread and socket hold besides, with room.
constexpr uint64_t kReadAheadSlack = 1024 * 1024;

// The most a loopback connection's two socket buffers may hold, at the ceilings the kernel's
// autotuning grows them to (its defaults where they can't be read).
uint64_t socketBufferCeilings() {
    uint64_t total = 0;
    for (const auto& [file, fallback] : {std::pair{"/proc/sys/net/ipv4/tcp_rmem", 6u << 20},
                                         std::pair{"/proc/sys/net/ipv4/tcp_wmem", 4u << 20}}) {
        std::ifstream in(file);
        uint64_t least = 0, initial = 0, most = 0;
        total += (in >> least >> initial >> most) ? most : fallback;
    }
    return total;
}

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

    // Fetches and waits for the answer as long as the fetch may take: its own time-out, then a
    // moment for the answer to come back (both stretched under the sanitizers, as every wait of
    // the loop is). A fetch that gives up answers with its reason before the wait ends: nullopt
    // tells of one that did not.
    std::optional<QImage> fetch(const PictureRequest& request, QObject* receiver = nullptr) {
        QObject own;
        std::optional<QImage> answer;
        fetchPicture(request, receiver ? receiver : &own, [&](const QImage& picture) { answer = picture; });
        const auto limit = std::chrono::milliseconds(request.limits.timeoutMs) + testbed::kMoment;
        if (!serveEventsUntil([&] { return answer.has_value(); }, limit)) return std::nullopt;
        return answer;
    }

    QSslConfiguration savedTls_;
    testbed::TestCa ca_;
    testbed::ImageHost host_{ca_};
};

}  // namespace

TEST_F(PictureFetchTest, EachHostilePictureIsRefusedForItsReasonAndTheGuiThreadKeepsTicking) {
    using testbed::ImageHost;
    // Long enough for the picture host to make its giant pictures, short for one that never answers.
    const PictureLimits generous{30000, 2 * 1024 * 1024, 2048 * 2048};
    // What the network holds between the host and the fetch besides the body taken up to the cap:
    // the sockets' buffers on both sides, as far as the kernel may grow them, and the reply's
    // read-ahead. A body held to the cap only at times lets hundreds of megabytes through.
    const uint64_t inFlightBytes = socketBufferCeilings() + kReadAheadSlack;
    // The host counts what it handed its kernel: a stream counts for the case that asked for it
    // only once the client has closed the connections of the cases before.
    const auto hostIdle = [this] { return host_.StreamsUnderWay() == 0; };
    host_.SetStall(60s);
    // A fetch that held the GUI thread would hold it for the whole time-out of a server that
    // never answers: one the watch sees.
    const std::string stallReason = "took longer than " + std::to_string(GuiStallWatch::kHeldMs) + " ms";
    const std::string redirectToEndless = std::string(ImageHost::kRedirectPrefix) + ImageHost::kEndlessChunkedPath;
    const struct {
        const char* what;
        const char* path;
        int timeoutMs;
        const char* reason;
        bool tls = true;
    } cases[] = {
        {"a body of a gibibyte", ImageHost::kGiantBodyPath, generous.timeoutMs, "larger than 2097152 bytes"},
        {"16000 x 16000 pixels in 750 KB", ImageHost::kGiantPicturePath, generous.timeoutMs, "16000 x 16000 pixels"},
        {"a header claiming 16000 x 16000", ImageHost::kGiantHeaderPath, generous.timeoutMs, "16000 x 16000 pixels"},
        {"a tebibyte announced", ImageHost::kGiantLengthPath, generous.timeoutMs, "announced"},
        {"one pixel on a 16000 x 16000 GIF screen", ImageHost::kGiantScreenPath, generous.timeoutMs,
         "16000 x 16000 pixels"},
        {"a server that never answers", ImageHost::kStallPath, GuiStallWatch::kHeldMs, stallReason.c_str()},
        // Without a length, as fast as the host can send: chunked, over TLS and plain, until the
        // connection closes, and in gzip's coding, each kilobyte of which inflates to a mebibyte.
        {"an endless chunked body", ImageHost::kEndlessChunkedPath, generous.timeoutMs,
         "larger than 2097152 bytes"},
        {"an endless chunked body, plain", ImageHost::kEndlessChunkedPath, generous.timeoutMs,
         "larger than 2097152 bytes", false},
        // The request a redirect leads to is a new one on Qt's network thread, which reads a
        // plain connection's endless body there without bound unless told the read-ahead again.
        {"an endless chunked body after a redirect, plain", redirectToEndless.c_str(), generous.timeoutMs,
         "larger than 2097152 bytes", false},
        {"a body until the connection closes", ImageHost::kEndlessUnframedPath, generous.timeoutMs,
         "larger than 2097152 bytes", false},
        {"an endless gzip body", ImageHost::kEndlessGzipPath, generous.timeoutMs, "larger than 2097152 bytes",
         false},
        // What the first header says is not all a file holds.
        {"an icon file of 16 x 16 holding 16000 x 16000", ImageHost::kLyingIconPath, generous.timeoutMs,
         "16000 x 16000 pixels"},
        {"a 16000 x 16000 frame on a 1 x 1 GIF screen", ImageHost::kGiantFramePath, generous.timeoutMs,
         "a frame's data decodes to more than 4194304 pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DebugLog log;
        PictureRequest request;
        request.url = QString::fromStdString(host_.UrlOf(c.path, c.tls));
        request.limits = generous;
        request.limits.timeoutMs = c.timeoutMs;
        ASSERT_TRUE(serveEventsUntil(hostIdle)) << "the host still streams an earlier case's body";
        const uint64_t streamed = host_.StreamedBytes();
        GuiStallWatch watch;
        const std::optional<QImage> picture = fetch(request);
        ASSERT_TRUE(picture.has_value());
        EXPECT_TRUE(picture->isNull());
        EXPECT_TRUE(DebugLog::text().contains(QString::fromLatin1(c.reason)))
            << DebugLog::text().toStdString();
        EXPECT_LE(watch.longestGapMs(), kLongestGapMs);
        EXPECT_TRUE(serveEventsUntil(hostIdle)) << "the refused download's connection was left open";
        EXPECT_LE(host_.StreamedBytes() - streamed, generous.maxBytes + inFlightBytes) << "taken past the cap";
    }

    // The same host's plain picture comes through, scaled as asked; and one whose compressed
    // texts would inflate to 158 MB comes through without them.
    for (const std::string& address :
         {host_.PictureAddresses().front(), std::string(ImageHost::kTextBombPath)}) {
        SCOPED_TRACE(address);
        PictureRequest plain;
        plain.url = url(address);
        plain.scaledTo = QSize(24, 16);
        GuiStallWatch watch;
        const std::optional<QImage> picture = fetch(plain);
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->size(), QSize(24, 16));
        const std::string path = address.substr(0, 1) == "/" ? address : address.substr(address.find('/', 8));
        EXPECT_EQ(picture->pixel(12, 8) & 0xFFFFFF, ImageHost::ColourOf(path));
        EXPECT_TRUE(picture->textKeys().isEmpty());
        EXPECT_LE(watch.longestGapMs(), kLongestGapMs);
    }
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
    const DebugLog log;
    auto receiver = std::make_unique<QObject>();
    bool heard = false;
    PictureRequest request;
    request.url = url(testbed::ImageHost::kStallPath);
    // Room for the handshake of a slow machine, and still far short of the stall.
    request.limits.timeoutMs = static_cast<int>(testbed::Stretched(2s).count());
    fetchPicture(request, receiver.get(), [&](const QImage&) { heard = true; });
    ASSERT_TRUE(serveEventsUntil([&] { return !host_.Requests().empty(); })) << DebugLog::text().toStdString();
    receiver.reset();
    ASSERT_TRUE(serveEventsUntil([] { return DebugLog::text().contains(QLatin1String("stall.png not taken:")); }))
        << "the fetch never ended: " << DebugLog::text().toStdString();
    // Answers come in the order their fetches end: one that ends at once, asked for now, comes
    // after what the gone receiver would have heard.
    PictureRequest nowhere;
    nowhere.url = QStringLiteral("nowhere");
    ASSERT_TRUE(fetch(nowhere).has_value());
    EXPECT_FALSE(heard) << "the fetch ended past its time-out, unheard";
}

namespace {

QByteArray bytesOf(const std::string& bytes) { return QByteArray::fromStdString(bytes); }

// The GIF with a graphic control extension before its frame whose first block is empty: the
// decoder reads the empty block as the extension's own, then the blocks after it up to another.
QByteArray withEmptyControlBlock(std::string gif) {
    constexpr size_t kScreenAndColours = 13 + 6;
    return bytesOf(gif.insert(kScreenAndColours, std::string("\x21\xf9\x00\x00", 4)));
}

// A GIF at code size 2 whose codes add runs of 2 up to 41 pixels, 861 pixels with the first,
// then take a code two past the table (the run of 41 and a pixel more, as the decoder reads a
// code past it) and the run of 41 twice: the entry the first of these adds leads to the one the
// second adds, the run of 42, and stands for 43 pixels. 13 of it make 1544 pixels in all.
QByteArray withEntryLeadingPastTheTable() {
    constexpr int kClear = 4, kFirstEntry = 6;
    std::vector<int> codes{kClear, 0};
    for (int entry = kFirstEntry; entry < kFirstEntry + 40; ++entry) codes.push_back(entry);
    const int longest = codes.back();
    const int next = longest + 1;  // the entry the decoder adds next
    codes.insert(codes.end(), {next + 2, longest, longest});
    codes.insert(codes.end(), 13, next + 1);
    return bytesOf(testbed::GifOfCodes(2, codes));
}

// The PNG with a chunk after its header claiming `length` bytes, of which the file holds what
// follows, and with these bytes after its end chunk.
QByteArray withChunkClaiming(std::string png, uint32_t length, const std::string& after = "") {
    constexpr size_t kSignatureAndHeader = 8 + 25;
    std::string chunk;
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(length >> shift);
    if (length > 0) png.insert(kSignatureAndHeader, chunk + "zTXtComment");
    return bytesOf(png + after);
}

// The icon file whose first entry claims one byte more than its image.
QByteArray withFirstImageLonger(std::string icon) {
    constexpr size_t kFirstLength = 6 + 8;  // after the directory's head, little-endian
    size_t at = kFirstLength;
    while (++icon[at] == 0) ++at;
    return bytesOf(icon);
}

}  // namespace

TEST(DecodePictureTest, EveryImageAFileHoldsIsCheckedBeforeDecoding) {
    using testbed::BitmapClaimingSize;
    using testbed::IconFile;
    const std::string small = testbed::EncodeRgbPng(48, 32, std::vector<unsigned char>(48 * 32 * 3, 0x40));
    const QByteArray picture = bytesOf(small);
    const QByteArray claim = bytesOf(testbed::PngClaimingSize(480, 320));
    const std::string header = testbed::PngClaimingSize(100000, 100000);
    const QByteArray onScreen = bytesOf(testbed::GifOnScreen(48, 32));
    const QByteArray giantScreen = bytesOf(testbed::GifOnScreen(16000, 16000));
    const PictureLimits limits{1000, 4096, 48 * 32};
    const PictureLimits larger{1000, 1 << 20, 48 * 32};
    const PictureLimits jpegLimits{1000, 1 << 20, 64 * 64};
    const QByteArray texts = bytesOf(testbed::WithCompressedText(small, 8, 7900000));
    // The picture fuzz target's caps.
    const PictureLimits fuzzLimits{1000, 1 << 20, 256 * 256};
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
        {"a header claiming 100000 x 100000", bytesOf(header), limits, QSize(), QSize(),
         "100000 x 100000 pixels"},
        // A GIF's frame is decoded onto its logical screen, which the reader leaves out of the
        // size it gives once the screen is large; its frames have sizes of their own, and their
        // coded data may hold more pixels than their size.
        {"a pixel on a GIF screen as large as allowed", onScreen, limits, QSize(), QSize(48, 32), "",
         QPoint(0, 0), 0},
        {"a pixel on a 16000 x 16000 GIF screen", giantScreen, limits, QSize(), QSize(),
         "16000 x 16000 pixels"},
        {"a GIF frame as large as allowed", bytesOf(testbed::GifWithFrame(48, 32, 48, 32)), limits, QSize(),
         QSize(48, 32), "", QPoint(47, 31), 0},
        {"a frame larger than allowed, coding one pixel", bytesOf(testbed::GifWithFrame(1, 1, 48, 33, 1)),
         larger, QSize(), QSize(), "48 x 33 pixels"},
        {"one GIF pixel coding 16000 x 16000",
         bytesOf(testbed::GifWithFrame(1, 1, 1, 1, int64_t{16000} * 16000)), larger, QSize(), QSize(),
         "a frame's data decodes to more than 1536 pixels"},
        {"one GIF pixel coding a pixel more than allowed",
         bytesOf(testbed::GifWithFrame(1, 1, 1, 1, 48 * 32 + 1)), larger, QSize(), QSize(),
         "a frame's data decodes to more than 1536 pixels"},
        {"the same after a control extension's empty block",
         withEmptyControlBlock(testbed::GifWithFrame(1, 1, 1, 1, 48 * 32 + 1)), larger, QSize(), QSize(),
         "a frame's data decodes to more than 1536 pixels"},
        // An entry the decoder adds after a code past its table leads to that code's entry,
        // whatever it is once reached.
        {"an entry leading past the GIF's table when added", withEntryLeadingPastTheTable(), larger, QSize(),
         QSize(), "a frame's data decodes to more than 1536 pixels"},
        // The decoder's canvas takes a side of the screen that is zero from the first frame: each
        // of zero area on its own, they make a canvas of the screen's width by the frame's height.
        {"a frame on a GIF screen of 0 x 0", bytesOf(testbed::GifWithFrame(0, 0, 48, 32)), limits, QSize(),
         QSize(48, 32), "", QPoint(47, 31), 0},
        {"a 5150 x 0 GIF screen and a frame of 0 x 27136 at left 1",
         QByteArray::fromHex(
             "4749463839611e140000f000003032412e10002c010000000000006a000000001e0014000002d9cb0a2cbb"),
         fuzzLimits, QSize(), QSize(), "5150 x 27136 pixels"},
        {"a 16000 x 0 GIF screen and a frame of 0 x 16000 at left 1",
         QByteArray::fromHex("474946383961803e0000800100000000ffffff2c010000000000803e0002024401003b"),
         fuzzLimits, QSize(), QSize(), "16000 x 16000 pixels"},
        // An icon or cursor file: each image by its own header, not the directory's 16 x 16.
        {"an icon file's picture", bytesOf(IconFile({small})), limits, QSize(), QSize(48, 32), ""},
        {"a cursor file's picture", bytesOf(IconFile({small}, true)), limits, QSize(), QSize(48, 32), ""},
        {"an icon file holding 100000 x 100000", bytesOf(IconFile({header})), limits, QSize(), QSize(),
         "100000 x 100000 pixels"},
        {"an icon file whose second picture is too large", bytesOf(IconFile({small, header})), limits,
         QSize(), QSize(), "100000 x 100000 pixels"},
        {"an icon file holding a bitmap of 16000 x 16000",
         bytesOf(IconFile({BitmapClaimingSize(16000, 16000)})), limits, QSize(), QSize(),
         "16000 x 16000 pixels"},
        {"a cursor file holding a bitmap of 16000 x 16000",
         bytesOf(IconFile({BitmapClaimingSize(16000, 16000)}, true)), limits, QSize(), QSize(),
         "16000 x 16000 pixels"},
        // The decoder reads an icon's image as one piece of the length its entry claims.
        {"an icon file's picture claiming a byte past the file's end",
         withFirstImageLonger(IconFile({small})), limits, QSize(), QSize(), "lies outside the file"},
        {"an icon file claiming 2 GiB past the file's end, before a PNG signature",
         QByteArray::fromHex("0000010001001010000001002000f0ffff7f00ffffff89504e470d0a1a0a"), fuzzLimits,
         QSize(), QSize(), "lies outside the file"},
        // The decoder takes some chunks' claimed length in one piece; it reads nothing past the end.
        {"a PNG's text chunk claiming 800 MB past the file's end", withChunkClaiming(small, 800 << 20),
         limits, QSize(), QSize(), "runs past the end of the file"},
        {"a PNG with bytes after its end chunk", withChunkClaiming(small, 0, "\xff\xff\xff\xff tail"), limits,
         QSize(), QSize(48, 32), ""},
        // A picture's compressed texts are never inflated; a JPEG is a pass over the picture per scan.
        {"compressed texts of 63 MB", texts, larger, QSize(), QSize(48, 32), ""},
        {"an icon file's picture with compressed texts", bytesOf(IconFile({texts.toStdString()})), larger,
         QSize(), QSize(48, 32), ""},
        {"a progressive JPEG", progressiveJpeg(QSize(64, 64), Qt::black), jpegLimits, QSize(48, 32), QSize(48, 32),
         "", QPoint(24, 16), 0},
        {"a JPEG of 1000 scans", progressiveJpeg(QSize(64, 64), Qt::black, 1000), jpegLimits, QSize(), QSize(),
         "scans, at most 100"},
        {"more bytes than allowed", picture, {1000, picture.size() - 1, 48 * 32}, QSize(), QSize(), "larger than"},
        {"not a picture", "<html>404</html>", limits, QSize(), QSize(), "not a picture"},
        {"nothing", QByteArray(), limits, QSize(), QSize(), "not a picture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString why;
        const QImage decoded = decodePicture(c.bytes, c.limits, c.scaledTo, &why);
        EXPECT_EQ(decoded.isNull(), c.shown.isEmpty()) << why.toStdString();
        if (c.shown.isEmpty()) {
            EXPECT_FALSE(why.isEmpty());
            EXPECT_TRUE(why.contains(QString::fromLatin1(c.reason))) << why.toStdString();
        } else {
            EXPECT_EQ(decoded.size(), c.shown);
            const QPoint at(c.at.x() * decoded.width() / 48, c.at.y() * decoded.height() / 32);
            EXPECT_EQ(decoded.pixel(at) & 0xFFFFFF, c.colour);
            EXPECT_TRUE(decoded.textKeys().isEmpty());
        }
    }
}

// A GIF decoder widens its codes once they cannot hold its table's next entry, which at code
// sizes 0 and 1 they cannot from the start; at 12 they are wider than any entry, and the table
// takes none. At every code size the decoder takes, a frame's data are counted as it decodes
// them: as many pixels as allowed are decoded, the last of them past the frame, one row short
// of the screen, on the screen's last pixel (which is otherwise of the background, white), and
// a pixel more is refused.
TEST(DecodePictureTest, GifDataAreCountedAtEveryCodeSize) {
    const PictureLimits limits{1000, 1 << 20, 48 * 32};
    for (int codeSize = 0; codeSize <= 12; ++codeSize) {
        SCOPED_TRACE(codeSize);
        const QByteArray allowed = bytesOf(testbed::GifWithFrame(48, 32, 48, 31, 48 * 32, codeSize));
        const QByteArray over = bytesOf(testbed::GifWithFrame(1, 1, 1, 1, 48 * 32 + 1, codeSize));
        QString why;
        const QImage decoded = decodePicture(allowed, limits, QSize(), &why);
        ASSERT_EQ(decoded.size(), QSize(48, 32)) << why.toStdString();
        EXPECT_EQ(decoded.pixel(47, 31) & 0xFFFFFF, 0u);
        EXPECT_TRUE(decodePicture(over, limits, QSize(), &why).isNull());
        EXPECT_EQ(why, QStringLiteral("a frame's data decodes to more than 1536 pixels"));
    }
}

// Qt's containers throw std::bad_alloc when memory runs out while a picture is checked or
// decoded: that picture is refused, and the picture thread, where nothing may throw, lives on. A
// child process is held to the address space it has, where a PNG's chunk of 64 MiB cannot be
// copied once more.
TEST(DecodePictureTest, MemoryRunningOutRefusesThePictureAndEndsNothing) {
#if defined(OV_TESTS_SANITIZED)
    GTEST_SKIP() << "the sanitizers' allocator cannot run within a limit of address space";
#else
    constexpr quint32 kChunkBytes = 64 << 20;
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(12 + kChunkBytes, '\0');
    for (int i = 0; i < 4; ++i) png[8 + i] = static_cast<char>(kChunkBytes >> (24 - 8 * i));
    png.replace(12, 4, "IDAT");
    const PictureLimits limits{1000, png.size(), 1 << 20};
    // The image format plug-ins are loaded before the limit.
    ASSERT_FALSE(decodePicture(bytesOf(testbed::BlackPng(4, 4)), limits).isNull());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Whatever is thrown ends the child here, not in the test's own handler.
        [&]() noexcept {
            QFile statm(QStringLiteral("/proc/self/statm"));
            const qint64 pages =
                statm.open(QIODevice::ReadOnly) ? statm.readAll().split(' ').front().toLongLong() : 0;
            const rlimit held{static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + (16 << 20)), RLIM_INFINITY};
            if (pages == 0 || setrlimit(RLIMIT_AS, &held) != 0) _exit(2);
            QString why;
            const QImage picture = decodePicture(png, limits, QSize(), &why);
            _exit(picture.isNull() && why.contains(QLatin1String("bad_alloc")) ? 0 : 1);
        }();
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the picture was not refused for memory; 2: no limit set";
#endif
}

// GIF files as an encoder writes them, of many colours and of several frames, are decoded as
// Qt's reader decodes them on its own: reading their frames' codes misses none.
TEST(DecodePictureTest, GifFilesOfAnEncoderAreDecodedWhole) {
    for (const char* name : {"noise.gif", "frames.gif"}) {
        SCOPED_TRACE(name);
        QFile file(QStringLiteral(CLIENTSHELL_SOURCE_DIR "/tests/fixtures/") + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QString why;
        const QImage decoded = decodePicture(bytes, PictureLimits{1000, 1 << 20, 300 * 200}, QSize(), &why);
        ASSERT_FALSE(decoded.isNull()) << why.toStdString();
        const QImage plain = QImage::fromData(bytes, "gif");
        EXPECT_EQ(decoded, plain.convertToFormat(decoded.format()));
    }
}
