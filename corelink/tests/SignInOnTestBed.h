// White-box tests of the sign-in against the test bed: the default user signed in at the test
// bed and in the session, on a machine whose first adapter has a known hardware address.
#pragma once

#include <string>
#include <vector>

#include "SessionOnTestBed.h"
#include "core/LastError.h"
#include "platform/Adapters.h"
#include "testbed/Codec.h"

// What the front end sends for the default user's password.
inline const std::string kScrambledPassword = testbed::Scramble(testbed::kDefaultPassword);
inline constexpr char kAdapterMac[] = "00:1A:2B:3C:4D:5E";

class SignInOnTestBed : public SessionOnTestBed {
  protected:
    void SetUp() override {
        SessionOnTestBed::SetUp();
        platform::SetAdapterSourceForTesting([](std::vector<platform::Adapter>& out) {
            out = {{"eth0", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, "192.0.2.7"}};
            return true;
        });
        SignInAtTestBed();
        corelink::Session().password = kScrambledPassword;
        corelink::Session().signedIn = true;
        corelink::ResetLastErrorForTesting();
    }

    void TearDown() override {
        platform::SetAdapterSourceForTesting(nullptr);
        SessionOnTestBed::TearDown();
    }

    // The test bed's record of the user as the session's sign-in left it.
    static void SignInAtTestBed() {
        testbed::TestUser user = *api_->User(testbed::kDefaultUser);
        user.userToken = kUserToken;
        user.vipGrade = 3;
        user.profile.phone = "13800000017";
        api_->AddUser(user);
    }

    static void ExpectLastError(const std::string& label, int category, int code,
                                const std::string& message) {
        const corelink::LastErrorRecord e = corelink::ReadLastError();
        EXPECT_EQ(e.category, category) << label;
        EXPECT_EQ(e.code, code) << label;
        EXPECT_EQ(e.message, message) << label;
    }
};
