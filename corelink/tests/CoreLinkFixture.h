// Loads CoreLink as the front end does and points it at a test bed of its own: a fresh
// deployment file, a private per-user data folder, and a session closed after each test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TempFolder.h"
#include "corelink.h"
#include "testbed/Eventually.h"
#include "testbed/TestBedSuite.h"

struct LastErrorSeen {
    int category = -1;
    int code = -1;
    std::string message;
};

inline LastErrorSeen LastError() {
    LastErrorSeen e;
    char buffer[1024] = {};
    OVGetLastError(&e.category, &e.code, buffer, sizeof buffer);
    e.message = buffer;
    return e;
}

inline void ExpectLastError(const std::string& label, int category, int code, const std::string& message) {
    const LastErrorSeen e = LastError();
    EXPECT_EQ(e.category, category) << label;
    EXPECT_EQ(e.code, code) << label;
    EXPECT_EQ(e.message, message) << label;
}

inline int IgnoreEvent(int, const void*, int, int, int) { return 1; }
inline void IgnoreUrl(const char*) {}

class CoreLinkTest : public TestBedSuite {
protected:
    void SetUp() override {
        TestBedSuite::SetUp();
        std::filesystem::create_directories(data_.Path() + "/OVClientShell");
        setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
        // The player pipes too: a player another test process starts must not reach this one.
        setenv("XDG_RUNTIME_DIR", data_.Path().c_str(), 1);
        UseDeployment({});
    }

    void TearDown() override {
        if (!token_.empty()) CloseCoreLink(token_.c_str());
        token_.clear();
    }

    void UseDeployment(const testbed::DeploymentOptions& options) {
        const std::string path = api_->WriteDeploymentFile(data_.Path() + "/deploy", options);
        setenv("OV_DEPLOYMENT", path.c_str(), 1);
    }

    // The front end's start: channel, version 634, partner, app key, production, own app.
    int Start(int environment = 1, int mode = 1, const char* partner = testbed::kDefaultPartner,
              const char* appKey = testbed::kDefaultAppKey) {
        const char* text = nullptr;
        unsigned int length = 0;
        const int result = InitCoreLink("ovchannel", CORELINK_VERSION, partner, appKey, environment, mode, "",
                                        &text, &length, IgnoreEvent, IgnoreUrl);
        if (result == 0) token_.assign(text, length);
        return result;
    }

    // Starts the library and lets the start-up speed test list the (still empty) data
    // centres and end, so that it never probes the addresses a test adds afterwards: a request
    // the test bed has seen may still be asked again, on a loaded machine, once its answer is
    // late.
    void StartSettled() {
        ASSERT_EQ(Start(), 0) << LastError().message;
        ASSERT_TRUE(api_->WaitForRequest("/api/index.php/user/list_detail_idc", std::chrono::seconds(5)));
        ASSERT_TRUE(testbed::Eventually(
            [&] { return LogText().find("SpeedonStartProc return 0") != std::string::npos; }));
    }

    // Starts the library against a service it cannot reach. The start-up speed test fails too
    // and files its own last error; it has ended when this returns, so the error a test reads
    // afterwards is its own.
    void StartUnreachable() {
        ASSERT_EQ(Start(), 0) << LastError().message;
        ASSERT_TRUE(testbed::Eventually(
            [&] { return LogText().find("SpeedonStartProc return 0") != std::string::npos; }));
    }

    // The front end's start with its callbacks, then the default user's sign-in, which opens
    // the push channel.
    void StartAndSignIn(EventCallback onEvent, OpenUrlCallback onUrl = IgnoreUrl) {
        const char* text = nullptr;
        unsigned int length = 0;
        ASSERT_EQ(InitCoreLink("ovchannel", CORELINK_VERSION, testbed::kDefaultPartner, testbed::kDefaultAppKey, 1,
                               1, "", &text, &length, onEvent, onUrl),
                  0);
        token_.assign(text, length);
        ASSERT_TRUE(api_->WaitForRequest("/api/index.php/user/list_detail_idc", std::chrono::seconds(5)));

        const char* scrambled = nullptr;
        unsigned int scrambledLength = 0;
        ASSERT_EQ(CodeString(token_.c_str(), testbed::kDefaultPassword, &scrambled, &scrambledLength), 0);
        const std::string password(scrambled, scrambledLength);
        ASSERT_EQ(LoginApp(token_.c_str(), testbed::kDefaultUser, password.c_str(), "", "", "", &text, &length), 0)
            << LastError().message;
        ASSERT_TRUE(api_->Push().WaitForConnections(testbed::kDefaultUser, 1, std::chrono::seconds(5)));
    }

    // The push channel's key of the signed-in user, "" when nobody is signed in.
    std::string WssKey() {
        char buffer[256] = {};
        EXPECT_EQ(GetWssKey(token_.c_str(), buffer, sizeof buffer), 0);
        return buffer;
    }

    // What CoreLink logged in this test's data folder.
    std::string LogText() const {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(data_.Path() + "/OVClientShell")) {
            if (entry.path().filename().string().rfind("DCoreLink.", 0) == 0) text += ReadFile(entry.path().string());
        }
        return text;
    }

    TempFolder data_;
    std::string token_;
};
