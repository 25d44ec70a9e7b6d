// SetConnectParam through the library's exports.
#include "CoreLinkFixture.h"

class ConnectParamsEndToEnd : public CoreLinkTest {};

TEST_F(ConnectParamsEndToEnd, StoresForTheSessionAndRefusesAWrongToken) {
    StartSettled();
    EXPECT_EQ(SetConnectParam(token_.c_str(), 1, 3, 6000000, 1, 0, 0, 2), 0);

    // The same parameters under another token return -1 and record the token category and code,
    // after the right token's call returned 0.
    EXPECT_EQ(SetConnectParam("not-the-token", 1, 3, 6000000, 1, 0, 0, 2), -1);
    const LastErrorSeen error = LastError();
    EXPECT_EQ(error.category, CORELINK_CAT_TOKEN);
    EXPECT_EQ(error.code, CORELINK_ERR_TOKEN);
}
