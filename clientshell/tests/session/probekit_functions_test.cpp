// ProbeKit as the environment check loads it: from beside the program or not at all, and the
// check's six rows run on the real library on a virtual screen.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>
#include <QVariant>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Process.h"
#include "session/EvnDetect.h"
#include "session/ProbeKitFunctions.h"
#include "session/TestItem.h"
#include "testbed/Desk.h"

namespace {

namespace fs = std::filesystem;

void FunctionInTheTestBinary() {}

std::string TestBinaryFolder() {
    return platform::ModuleDirectory(reinterpret_cast<const void*>(&FunctionInTheTestBinary));
}

void expectMissing(const ProbeKitFunctions& kit) {
    int a = 1, b = 1, c = 1, d = 1;
    EXPECT_EQ(kit.testDirectInput(&a), kProbeKitMissing);
    EXPECT_EQ(kit.testCoreAudio(&a), kProbeKitMissing);
    EXPECT_EQ(kit.testD3D9Video(&a, 0), kProbeKitMissing);
    EXPECT_EQ(kit.testVideoPerformance(&a, &b, &c, &d, 0), kProbeKitMissing);
}

TEST(ProbeKitFunctionsTest, EveryTestFailsWithoutAUsableLibrary) {
    char pattern[] = "/tmp/probekit_loader_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string library = folder + "/libProbeKit.so";

    SCOPED_TRACE("missing");
    expectMissing(LoadProbeKit(folder));
    {
        SCOPED_TRACE("not a library");
        std::ofstream(library) << "not a library";
        expectMissing(LoadProbeKit(folder));
    }
    {
        SCOPED_TRACE("a library without the tests");
        fs::copy_file(TestBinaryFolder() + "/libno_chart_export.so", library, fs::copy_options::overwrite_existing);
        expectMissing(LoadProbeKit(folder));
    }
    {
        // Only an absolute folder: a relative one would depend on the working directory.
        SCOPED_TRACE("relative");
        expectMissing(LoadProbeKit("bin"));
        expectMissing(LoadProbeKit(""));
    }
    fs::remove_all(folder);
}

class RealProbeKitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!screen_.Ready()) GTEST_SKIP() << "no Xvfb";
        // Mesa's software GL driver is loaded and unloaded with each display; what it keeps would
        // count as leaked once its globals are unmapped. Pinned, it stays reachable.
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        previous_ = fs::current_path();
        // The decode benchmark reads its clip from the working folder; the build puts it beside
        // the programs.
        fs::current_path(TestBinaryFolder());
    }
    void TearDown() override {
        if (!previous_.empty()) fs::current_path(previous_);
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("SDL_AUDIODRIVER");
    }

    testbed::VirtualDisplay screen_;
    testbed::DisplayVariable display_{screen_.Name()};
    fs::path previous_;
};

TEST_F(RealProbeKitTest, TheSixRowsRunOnTheLibraryBesideTheProgram) {
    ASSERT_TRUE(fs::exists(TestBinaryFolder() + "/libProbeKit.so"));
    ASSERT_TRUE(fs::exists("benchmark.h264"));
    EvnDetect window(LoadProbeKit());
    window.testButton()->click();
    // The video benchmarks decode a 1080p clip: give a busy machine its time.
    QElapsedTimer clock;
    clock.start();
    while (window.testButton()->property("status_text").toString() != "start" && !clock.hasExpired(120000)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    ASSERT_EQ(window.testButton()->property("status_text").toString(), "start");

    const QString passed = QStringLiteral("正常使用");
    const QString failed = QStringLiteral("未通过");
    // Mouse, display and sound work on a virtual screen, and software decoding always does.
    for (int row : {0, 1, 4, 5}) EXPECT_EQ(window.row(row)->statusLabel()->text(), passed) << row;
    const bool hardware = fs::exists("/dev/dri");
    for (int row : {2, 3}) {
        const QString status = window.row(row)->statusLabel()->text();
        if (hardware) {
            EXPECT_TRUE(status == passed || status == failed) << row;
        } else {
            EXPECT_EQ(status, failed) << row << ": no hardware decoding device";
        }
    }
    const QRegularExpression full(QStringLiteral("^0:0;1:0;2:[01];5:0;3:[01];4:0;$"));
    EXPECT_TRUE(full.match(window.results()).hasMatch()) << window.results().toStdString();
    if (!hardware) {
        EXPECT_EQ(window.failureCount(), 2);
    }
}

}  // namespace
