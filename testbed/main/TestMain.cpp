// The entry of the test programs that stand on the test bed: their temporary files live in one
// folder of the run's own, removed at the end however the tests went.
#include <gtest/gtest.h>

#include <optional>

#include "testbed/RunFolder.h"

int main(int argc, char* argv[]) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (ctest's discovery) makes nothing.
    std::optional<testbed::RunFolder> folder;
    if (!::testing::GTEST_FLAG(list_tests)) folder.emplace();
    return RUN_ALL_TESTS();
}
