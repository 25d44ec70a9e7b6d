// The panel's chart comes from the plug-in beside the program, or not at all.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Process.h"
#include "session/NetChartLoader.h"

namespace {

namespace fs = std::filesystem;

void FunctionInTheTestBinary() {}

std::string TestBinaryFolder() {
    return platform::ModuleDirectory(reinterpret_cast<const void*>(&FunctionInTheTestBinary));
}

TEST(NetChartLoaderTest, TheChartOfThePluginBesideTheProgramStartsHidden) {
    // The test program sits where ClientShell does, beside the built plug-in.
    SChart* chart = LoadNetChart();
    ASSERT_NE(chart, nullptr);
    EXPECT_FALSE(chart->isVisible());
    static SChart* const kept = chart;  // lives for the rest of the run, as in the panel
    (void)kept;
}

TEST(NetChartLoaderTest, NoChartWithoutAUsablePlugin) {
    char pattern[] = "/tmp/netchart_loader_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const std::string plugin = folder + "/" + netchart::kLibraryFileName;

    EXPECT_EQ(LoadNetChart(folder), nullptr) << "missing";

    std::ofstream(plugin) << "not a library";
    EXPECT_EQ(LoadNetChart(folder), nullptr) << "not a library";

    fs::copy_file(TestBinaryFolder() + "/libno_chart_export.so", plugin,
                  fs::copy_options::overwrite_existing);
    EXPECT_EQ(LoadNetChart(folder), nullptr) << "without the export";

    // Only an absolute folder: a relative one would depend on the working directory.
    EXPECT_EQ(LoadNetChart("bin"), nullptr);
    EXPECT_EQ(LoadNetChart(""), nullptr);
    fs::remove_all(folder);
}

}  // namespace
