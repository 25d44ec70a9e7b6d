// The main job's road through the sign-in dialog of the real ClientShell, on a virtual screen
// of its own, driven by the desk's keys and mouse as a user drives it.
#pragma once

#include <filesystem>

namespace testbed {
class WebApi;
}

// Signs in by SMS code, then by password with "记住密码" (the saved files' modes printed), then
// by WeChat with an account that has no phone yet, approving the scan and binding a phone; a
// shot of each dialog under `output`.
void ShowSignIn(testbed::WebApi& api, const std::filesystem::path& output);
