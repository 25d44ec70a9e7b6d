// What a hostile picture host or page costs the front end: each case runs in a fresh process
// (the picture host in a process of its own beside it), through the program's own picture
// fetch or home-page bridge, and prints the time it took and the memory it added to the
// process: at its peak, and what stayed once it was over.
// Usage: picture_bench [case...]   (no case: every case)
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ProgressiveJpeg.h"
#include "core/PictureFetch.h"
#include "session/BridgeRequest.h"
#include "session/apijs.h"
#include "testbed/ImageHost.h"

namespace {

using testbed::ImageHost;

// The process's resident memory now and at its peak since the last reset, in MB.
double statusMb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string name = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(name, 0) == 0) return std::strtod(line.c_str() + name.size(), nullptr) / 1024.0;
    }
    return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The picture host in a child process, so its own memory is not counted: started before any
// thread of this process, it serves until this process closes the pipe.
struct HostProcess {
    std::string base, plainBase;  // "https://127.0.0.1:PORT", "http://127.0.0.1:PORT"
    int keepAlive = -1;
    pid_t pid = -1;

    explicit HostProcess(const testbed::TestCa& ca) {
        int address[2], alive[2];
        if (pipe(address) != 0 || pipe(alive) != 0) std::abort();
        pid = fork();
        if (pid == 0) {
            close(address[0]);
            close(alive[1]);
            ImageHost host(ca);
            host.Start();
            const std::string url = host.UrlOf("/") + " " + host.UrlOf("/", false);
            if (write(address[1], url.data(), url.size()) < 0) _exit(1);
            close(address[1]);
            char byte;
            while (read(alive[0], &byte, 1) > 0) {
            }
            host.Stop();
            _exit(0);
        }
        close(address[1]);
        close(alive[0]);
        keepAlive = alive[1];
        char buffer[256];
        ssize_t got;
        while ((got = read(address[0], buffer, sizeof buffer)) > 0)
            base.append(buffer, static_cast<size_t>(got));
        close(address[0]);
        // Each with its trailing "/" dropped.
        plainBase = base.substr(base.find(' ') + 1);
        plainBase.pop_back();
        base = base.substr(0, base.find(' ') - 1);
    }
    ~HostProcess() {
        close(keepAlive);
        waitpid(pid, nullptr, 0);
    }
};

struct Figures {
    double ms = 0;
    std::string note;
};

void serveUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && !clock.hasExpired(limitMs)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

// Fetches the pictures at the paths, each `staggerMs` after the one before, and times each
// answer from its own start.
std::vector<double> fetchAll(const std::string& base, const std::vector<std::string>& paths,
                             std::vector<QImage>* pictures, int staggerMs = 0) {
    QObject receiver;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::optional<double>> answered(paths.size());
    std::vector<double> started(paths.size());
    pictures->assign(paths.size(), QImage());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0)
            serveUntil([&] { return clock.elapsed() >= staggerMs * static_cast<qint64>(i); }, staggerMs * 2);
        PictureRequest request;
        request.url = QString::fromStdString(base + paths[i]);
        request.limits = PictureLimits{};
        started[i] = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        fetchPicture(request, &receiver, [&, i](const QImage& picture) {
            answered[i] = static_cast<double>(clock.nsecsElapsed()) / 1e6 - started[i];
            (*pictures)[i] = picture;
        });
    }
    serveUntil(
        [&] {
            for (const auto& one : answered) {
                if (!one) return false;
            }
            return true;
        },
        60000);
    std::vector<double> times;
    for (const auto& one : answered) times.push_back(one.value_or(-1));
    return times;
}

Figures fetchCase(const std::string& base, const std::vector<std::string>& paths, int staggerMs = 0) {
    std::vector<QImage> pictures;
    const std::vector<double> times = fetchAll(base, paths, &pictures, staggerMs);
    Figures figures;
    figures.ms = times.front();
    for (size_t i = 0; i < paths.size(); ++i) {
        figures.note += (i ? "; " : "") + paths[i] + " " + std::to_string(static_cast<int>(times[i])) +
                        " ms " + (pictures[i].isNull() ? "refused" : "taken");
    }
    return figures;
}

Figures decodeCase(const QByteArray& bytes) {
    QElapsedTimer clock;
    clock.start();
    QString why;
    const QImage picture = decodePicture(bytes, PictureLimits{}, QSize(), &why);
    Figures figures;
    figures.ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    figures.note = std::to_string(bytes.size()) + " bytes decoded: " +
                   (picture.isNull() ? "refused, " + why.toStdString() : std::string("taken"));
    return figures;
}

// 500 requests of the longest text the bridge takes, each object repeating one key, or each
// naming its keys once.
Figures bridgeCase(bool repeated) {
    const QUrl front(QStringLiteral("https://front.test"));
    apijs bridge(front, [front] { return front; });
    QString text = QStringLiteral(R"({"data":{"id":0})");
    for (int i = 0; text.size() + 16 < kBridgeMaxTextChars; ++i) {
        text += repeated ? QStringLiteral(R"(,"k":{"a":0})") : QStringLiteral(R"(,"k%1":{"a":0})").arg(i);
    }
    text += QLatin1Char('}');
    QElapsedTimer clock;
    clock.start();
    for (int call = 0; call < 500; ++call) bridge.requestFromClient(text);
    QCoreApplication::processEvents();
    Figures figures;
    figures.ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    figures.note = "500 calls of " + std::to_string(text.size()) + " characters";
    return figures;
}

int runCase(const std::string& name, const testbed::TestCa& ca, HostProcess& host, int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(ca.CaCertPem())));
    QSslConfiguration::setDefaultConfiguration(tls);
    // Quiet: the refusals go to the debug log.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    // A progressive JPEG of 2048 x 2048 whose last scan is repeated up to the byte cap.
    const QByteArray manyScans = name == "jpeg-scans"
                                     ? progressiveJpeg(QSize(2048, 2048), QColor(0x40, 0x60, 0x80), 0,
                                                       PictureLimits{}.maxBytes)
                                     : QByteArray();
    const std::map<std::string, std::function<Figures()>> cases{
        {"plain", [&] { return fetchCase(host.base, {"/avatar/bench.png"}); }},
        {"endless-chunked", [&] { return fetchCase(host.base, {ImageHost::kEndlessChunkedPath}); }},
        {"endless-unframed", [&] { return fetchCase(host.base, {ImageHost::kEndlessUnframedPath}); }},
        {"endless-chunked-http", [&] { return fetchCase(host.plainBase, {ImageHost::kEndlessChunkedPath}); }},
        {"endless-gzip-http", [&] { return fetchCase(host.plainBase, {ImageHost::kEndlessGzipPath}); }},
        {"endless-unframed-http",
         [&] { return fetchCase(host.plainBase, {ImageHost::kEndlessUnframedPath}); }},
        {"queued-behind-chunked",
         [&] {
             return fetchCase(host.plainBase, {ImageHost::kEndlessChunkedPath, "/avatar/bench.png"}, 200);
         }},
        {"lying-icon", [&] { return fetchCase(host.base, {ImageHost::kLyingIconPath}); }},
        {"giant-frame-gif", [&] { return fetchCase(host.base, {ImageHost::kGiantFramePath}); }},
        {"png-text", [&] { return fetchCase(host.base, {ImageHost::kTextBombPath}); }},
        {"jpeg-scans", [&] { return decodeCase(manyScans); }},
        {"bridge-repeated-key", [] { return bridgeCase(true); }},
        {"bridge-distinct-keys", [] { return bridgeCase(false); }},
    };
    const auto found = cases.find(name);
    if (found == cases.end()) {
        std::fprintf(stderr, "picture_bench: no case %s\n", name.c_str());
        return 2;
    }
    // Warm: the network stack, the TLS session and the picture thread; and the host, which
    // makes its giant files on first request.
    std::vector<QImage> warm;
    fetchAll(host.base, {"/avatar/warm.png"}, &warm);
    for (const char* giant : {ImageHost::kLyingIconPath, ImageHost::kGiantFramePath, ImageHost::kTextBombPath}) {
        QNetworkAccessManager manager;
        QNetworkReply* reply =
            manager.get(QNetworkRequest(QUrl(QString::fromStdString(host.plainBase + giant))));
        serveUntil([reply] { return reply->isFinished(); }, 60000);
        delete reply;
    }
    const double before = statusMb("VmRSS");
    resetPeak();
    const Figures figures = found->second();
    const double peak = statusMb("VmHWM");
    const double after = statusMb("VmRSS");
    std::printf("picture_bench %s time %.0f ms peak-added %.0f MB stayed %.0f MB (%s)\n", name.c_str(),
                figures.ms, peak - before, after - before, figures.note.c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) {
        const testbed::TestCa ca;
        HostProcess host(ca);
        return runCase(argv[1], ca, host, argc, argv);
    }
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) names.emplace_back(argv[i]);
    if (names.empty()) {
        names = {"plain", "endless-chunked", "endless-unframed", "endless-chunked-http", "endless-unframed-http",
                 "endless-gzip-http", "queued-behind-chunked", "lying-icon", "giant-frame-gif", "png-text",
                 "jpeg-scans", "bridge-repeated-key", "bridge-distinct-keys"};
    }
    int failed = 0;
    for (const std::string& name : names) {
        std::string self(4096, '\0');
        const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
        if (length <= 0) return 1;
        self.resize(static_cast<size_t>(length));
        const std::string run = "'" + self + "' " + name;
        if (std::system(run.c_str()) != 0) ++failed;
    }
    return failed == 0 ? 0 : 1;
}
