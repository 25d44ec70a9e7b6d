// A test with its own per-user data folder: the player's log and resolution file land there
// and are removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "base/PlayerLog.h"
#include "platform/DataFolder.h"

class PlayerFolderFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "player_folder_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        platform::SetRoamingAppDataFolderForTesting(folder_);
        // The pipes to CoreLink live here too, apart from those of tests running beside this one.
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) savedRuntime_ = runtime;
        setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        ClosePlayerLog();
        if (savedRuntime_) {
            setenv("XDG_RUNTIME_DIR", savedRuntime_->c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        platform::SetRoamingAppDataFolderForTesting(std::nullopt);
        std::filesystem::remove_all(folder_);
    }

    // Opens the log of this test; the path is kept for ReadLog.
    void OpenLog() {
        ASSERT_EQ(OpenPlayerLog(), 0);
        logPath_ = PlayerLogPath();
    }
    // Everything written so far: closing the log writes what is queued.
    std::string ReadLog() {
        ClosePlayerLog();
        return ReadFile(logPath_);
    }

    // What the log's writer has written by now; the log stays open.
    std::string LogSoFar() const { return ReadFile(logPath_); }

    static std::string ReadFile(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::string folder_;
    std::string logPath_;
    std::optional<std::string> savedRuntime_;
};
