// The main job's road through the one-key hide over a focused StreamPlayer.
#pragma once

#include <filesystem>

namespace testbed {
class WebApi;
}

// The real ClientShell and a real StreamPlayer on a virtual screen: Ctrl+D typed through the
// test extension while the player holds the keyboard moves the player's window to x 9999 and
// back. Shots and logs go under `output`.
void ShowOneKeyHide(testbed::WebApi& api, const std::filesystem::path& output);
