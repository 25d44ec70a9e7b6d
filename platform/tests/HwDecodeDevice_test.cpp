/*
 * Checks that a hardware decode device for each codec reports kHwDeviceMissing on an absent render
 * node, and that null is accepted throughout.
 */
#include "platform/HwDecodeDevice.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(HwDecodeDeviceTest, AMissingDeviceIsReportedAsSuch) {
    for (HwCodec codec : {HwCodec::kH264, HwCodec::kHevc}) {
        // Seeded with a non-null value so the check below proves the call writes nullptr instead
        // of leaving the pointer untouched.
        HwDecodeDevice* device = reinterpret_cast<HwDecodeDevice*>(1);
        EXPECT_EQ(CreateHwDecodeDevice(codec, 1920, 1080, "/nonexistent/renderD128", &device),
                  kHwDeviceMissing);
        EXPECT_EQ(device, nullptr);
    }
    EXPECT_EQ(HwDecodeDeviceContext(nullptr), nullptr);
    DestroyHwDecodeDevice(nullptr);
}

}  // namespace
