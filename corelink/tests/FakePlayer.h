// White-box tests of the player launch and its pipes: the launch starts the fake player (and
// the fake as IdKeeper) from the test binaries' folder, with a runtime folder of the test's
// own for the pipes, and the events CoreLink raises are recorded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EventLog.h"
#include "SessionOnTestBed.h"
#include "connection/ConnectionRecords.h"
#include "connection/PipeServer.h"
#include "connection/PlayerLaunch.h"
#include "core/Callbacks.h"
#include "platform/Process.h"
#include "testbed/Desk.h"
#include "testbed/Eventually.h"

class FakePlayerTest : public SessionOnTestBed {
  protected:
    static constexpr char kSessionKey[] = "9c1f5e7a2b3d4c6e8f0a1b2c3d4e5f60";

    void SetUp() override {
        SessionOnTestBed::SetUp();
        records_ = folder_.Path() + "/records";
        std::filesystem::create_directories(records_);
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) previousRuntime_ = runtime;
        setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
        setenv("OV_FAKE_RECORD_FOLDER", records_.c_str(), 1);
        setenv("OV_FAKE_PLAYER_SCRIPT", (folder_.Path() + "/script").c_str(), 1);

        corelink::LaunchTestSettings settings;
        settings.playerPath = FakePlayerPath();
        settings.idKeeperPath = FakePlayerPath();
        settings.settleMs = 0;
        settings.playerConnectMs = 20000;
        corelink::SetLaunchSettingsForTesting(settings);

        EventLog::Instance().Reset();
        corelink::Callbacks().event = &EventLog::Callback;
        corelink::Session().connectParams = corelink::ConnectParams{1, 3, 6000000, 1, 0, 0, 2, 1, 0};
    }

    void TearDown() override {
        corelink::ShutdownPlayerLaunch();
        corelink::SetLaunchSettingsForTesting(std::nullopt);
        corelink::Callbacks().event = nullptr;
        unsetenv("OV_FAKE_PLAYER_SCRIPT");
        unsetenv("OV_FAKE_RECORD_FOLDER");
        unsetenv("OV_FAKE_PLAYER_LINK_DELAY_MS");
        unsetenv("OV_FAKE_PLAYER_LINK_GATE");
        unsetenv("OV_FAKE_PLAYER_HANGS");
        unsetenv("OV_FAKE_PLAYER_IGNORES_SIGTERM");
        if (previousRuntime_) {
            setenv("XDG_RUNTIME_DIR", previousRuntime_->c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        SessionOnTestBed::TearDown();
    }

    static std::string FakePlayerPath() {
        return platform::ProgramBeside(reinterpret_cast<const void*>(&FakePlayerPath), "ov_fake_player");
    }

    // A machine on this computer; its ports are never dialled by the fake.
    static corelink::ServerData Machine() {
        corelink::ServerData server;
        server.cid = "c-771";
        server.ip = "127.0.0.1";
        server.pwd = "machine-pw-93";
        server.session_key = kSessionKey;
        server.centport = 7001;
        server.videoport = 7002;
        server.audioport = 7003;
        server.speed_port = 7004;
        server.cursorport = 7005;
        server.tcpvideoport = 7012;
        server.operport = 7019;
        server.tcpcentport = 7020;
        server.toolport = 7100;
        return server;
    }

    void Script(const std::string& lines) const { folder_.Write("script", lines); }

    void ClearRecords() const {
        std::filesystem::remove(records_ + "/player.txt");
        std::filesystem::remove(records_ + "/idkeeper.txt");
    }

    // The lines the fake wrote as `role` ("player" or "idkeeper"), once one equals or starts
    // with `until` (or the time-out passed).
    std::vector<std::string> Record(const std::string& role, const std::string& until = "",
                                    std::chrono::milliseconds timeout = std::chrono::seconds(15)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::vector<std::string> lines;
            std::istringstream text(ReadFile(records_ + "/" + role + ".txt"));
            bool found = until.empty();
            for (std::string line; std::getline(text, line);) {
                found = found || line.rfind(until, 0) == 0;
                lines.push_back(line);
            }
            if (found || std::chrono::steady_clock::now() > deadline) return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The command-line entries the fake received as `role`.
    std::vector<std::string> EntriesOf(const std::string& role) const {
        std::vector<std::string> entries;
        for (const std::string& line : Record(role, role == "player" ? "secret" : "entry 3")) {
            if (line.rfind("entry ", 0) != 0) continue;
            const size_t space = line.find(' ', 6);
            entries.push_back(space == std::string::npos ? std::string() : line.substr(space + 1));
        }
        return entries;
    }

    static bool Has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Waits until the fake player runs with its own handling of SIGTERM in place (it records
    // its secrets then); false when it did not come that far.
    bool FakePlayerRuns() const {
        const std::vector<std::string> lines = Record("player", "secret");
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.rfind("secret", 0) == 0; });
    }

    // The fake player was ended by its process without ever having opened the pipes, and has
    // gone.
    void ExpectEndedBeforeItLinked() const {
        const std::vector<std::string> record = Record("player", "exit");
        EXPECT_TRUE(Has(record, "terminated"));
        EXPECT_FALSE(Has(record, "connected"));
        EXPECT_TRUE(testbed::Eventually([] { return testbed::RunningChildren("ov_fake_player").empty(); }))
            << "the player ended";
    }

    // Launches the fake for the machine and waits until it has opened both pipes.
    void LaunchConnected(const std::string& productCode = "D2001") {
        ASSERT_EQ(corelink::LaunchWithConnectParams(corelink::kAppModeNew, Machine(), productCode), 0);
        ASSERT_TRUE(Has(Record("player", "connected"), "connected"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!corelink::PipeLinkRunning() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(corelink::PipeLinkRunning());
    }

    TempFolder runtime_;  // private to this test, as a login session's runtime folder is
    std::optional<std::string> previousRuntime_;
    std::string records_;
};
