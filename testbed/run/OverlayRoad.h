// The main job's road through the session overlay's own parts: the one-key hide over a focused
// StreamPlayer and the remote machine's repair agent.
#pragma once

#include <filesystem>

namespace testbed {
class WebApi;
}

// The real ClientShell and a real StreamPlayer on a virtual screen: Ctrl+D typed through the
// test extension while the player holds the keyboard moves the player's window to x 9999 and
// back; the simulated machine's repair agent prints what repair requests reached it. Shots and
// logs go under `output`.
void ShowOneKeyHideAndRepair(testbed::WebApi& api, const std::filesystem::path& output);
