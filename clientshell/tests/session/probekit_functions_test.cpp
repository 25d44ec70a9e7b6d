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
#include "testbed/DisplayRule.h"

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
    std::string pattern = (std::filesystem::temp_directory_path() / "probekit_loader_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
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

// A machine without /dev/dri has no device hardware decoding could open.
bool HasRenderDevice() { return fs::exists("/dev/dri"); }

class RealProbeKitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_DISPLAY(screen_.Ready());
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

    // Runs the six rows on the library beside the program, as a click on the check's button
    // does; the mouse, display, sound and software decoding rows pass on a virtual screen.
    void runTheRows(EvnDetect& window) {
        ASSERT_TRUE(fs::exists(TestBinaryFolder() + "/libProbeKit.so"));
        ASSERT_TRUE(fs::exists("benchmark.h264"));
        window.testButton()->click();
        // The video benchmarks decode a 1080p clip: give a busy machine its time.
        QElapsedTimer clock;
        clock.start();
        while (window.testButton()->property("status_text").toString() != "start" &&
               !clock.hasExpired(120000)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        ASSERT_EQ(window.testButton()->property("status_text").toString(), "start");
        for (int row : {0, 1, 4, 5}) EXPECT_EQ(window.row(row)->statusLabel()->text(), kPassed) << row;
    }

    const QString kPassed = QStringLiteral("正常使用");
    const QString kFailed = QStringLiteral("未通过");
    testbed::VirtualDisplay screen_;
    testbed::DisplayVariable display_{screen_.Name()};
    fs::path previous_;
};

TEST_F(RealProbeKitTest, WithoutARenderDeviceBothHardwareRowsFail) {
    if (HasRenderDevice())
        GTEST_SKIP() << "this machine has a render device: the rows without one are not run";
    EvnDetect window(LoadProbeKit());
    ASSERT_NO_FATAL_FAILURE(runTheRows(window));
    for (int row : {2, 3}) EXPECT_EQ(window.row(row)->statusLabel()->text(), kFailed) << row;
    EXPECT_EQ(window.results(), "0:0;1:0;2:1;5:0;3:1;4:0;");
    EXPECT_EQ(window.failureCount(), 2);
}

// Each hardware row shows what its test gave, and the results and the count of failed rows
// agree with the rows.
TEST_F(RealProbeKitTest, OnARenderDeviceEachHardwareRowShowsItsOwnResult) {
    if (!HasRenderDevice()) GTEST_SKIP() << "no render device on this machine: the rows with one are not run";
    EvnDetect window(LoadProbeKit());
    ASSERT_NO_FATAL_FAILURE(runTheRows(window));
    const QRegularExpression full(QStringLiteral("^0:0;1:0;2:([01]);5:0;3:([01]);4:0;$"));
    const QRegularExpressionMatch results = full.match(window.results());
    ASSERT_TRUE(results.hasMatch()) << window.results().toStdString();
    int failed = 0;
    for (const auto& [row, capture] : {std::pair{2, 1}, std::pair{3, 2}}) {
        const bool passed = results.captured(capture) == QLatin1String("0");
        failed += passed ? 0 : 1;
        EXPECT_EQ(window.row(row)->statusLabel()->text(), passed ? kPassed : kFailed) << row;
    }
    EXPECT_EQ(window.failureCount(), failed);
}

}  // namespace
