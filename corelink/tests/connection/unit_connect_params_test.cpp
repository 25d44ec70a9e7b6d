// SetConnectParam: what it stores, what a refused token leaves, what CloseCoreLink resets.
#include <gtest/gtest.h>

#include "connection/ConnectParams.h"
#include "core/SessionState.h"
#include "corelink.h"

namespace {

// SetUp stores this token in the session, so calls made with it are accepted; the tests show
// another token of the same length and the empty string both being refused with -1.
constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

// Compares all nine fields, so EXPECT_TRUE can check a whole struct at once; a field left out here
// would escape every check in this file.
bool operator==(const corelink::ConnectParams& a, const corelink::ConnectParams& b) {
    return a.protocol == b.protocol && a.frameRateCode == b.frameRateCode && a.bitrateMode == b.bitrateMode &&
           a.hwDecode == b.hwDecode && a.extraValue == b.extraValue && a.spareValue == b.spareValue &&
           a.displayMode == b.displayMode && a.fullScreen == b.fullScreen && a.hevcRequest == b.hevcRequest;
}

class ConnectParamsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Starts each test from a default session, which is what makes the first check see
        // all-zero parameters.
        corelink::Session() = corelink::SessionState{};
        corelink::Session().sessionToken = kToken;
    }
    // Resets the session again, so later tests in the process do not inherit the token or the
    // stored parameters.
    void TearDown() override { corelink::Session() = corelink::SessionState{}; }
};

}  // namespace

TEST_F(ConnectParamsTest, StoresTheSevenValuesFullScreenAndNoH265) {
    EXPECT_TRUE(corelink::CurrentConnectParams() == corelink::ConnectParams{})
        << "zeros before the first call";
    ASSERT_EQ(SetConnectParam(kToken, 4, 2, 3, 0, 7, 9, 1), 0);
    // The seven arguments land in the first seven fields in order, and the last two are fixed:
    // 4,2,3,0,7,9,1 gives {4,2,3,0,7,9,1,1,0}.
    EXPECT_TRUE(corelink::CurrentConnectParams() == (corelink::ConnectParams{4, 2, 3, 0, 7, 9, 1, 1, 0}));
}

TEST_F(ConnectParamsTest, RefusedTokenStoresNothing) {
    ASSERT_EQ(SetConnectParam(kToken, 4, 2, 3, 0, 7, 9, 1), 0);
    EXPECT_EQ(SetConnectParam("fedcba9876543210fedcba9876543210", 1, 1, 1, 1, 1, 1, 2), -1);
    EXPECT_EQ(SetConnectParam("", 1, 1, 1, 1, 1, 1, 2), -1);
    // Neither refused call changed a field; the values of the accepted call remain.
    EXPECT_TRUE(corelink::CurrentConnectParams() == (corelink::ConnectParams{4, 2, 3, 0, 7, 9, 1, 1, 0}));
}

TEST_F(ConnectParamsTest, CloseCoreLinkResetsAllButTheExtraSpareAndDisplayValues) {
    ASSERT_EQ(SetConnectParam(kToken, 4, 2, 3, 0, 7, 9, 5), 0);
    ASSERT_EQ(CloseCoreLink(kToken), 0);
    // protocol, frameRateCode, bitrateMode and hwDecode return to 1, 3, 6000000 and 1, while 7, 9
    // and 5 survive the close.
    EXPECT_TRUE(corelink::CurrentConnectParams() ==
                (corelink::ConnectParams{1, 3, 6000000, 1, 7, 9, 5, 1, 0}));
}
