// The main job's road through the settings menu's own screens for a signed-in user: the
// data-centre page with its global speed test and the user's choice, and a problem report with
// a picture chosen in the real file chooser.
#pragma once

#include <filesystem>
#include <string>

namespace testbed {
class WebApi;
}

// A ClientShell on `display` signed in from its saved sign-in: "测速选区" opens the data-centre
// page, "全局测速" measures the test bed's probe servers, the user picks a centre and the
// service records it; "问题反馈" sends a report with a category, a text and a picture from the
// user's home folder, once lost on the way and then received. Shots go into `shots`, the
// client's data under `output`.
void ShowDataCentrePageAndFeedback(testbed::WebApi& api, const std::string& display,
                                   const std::filesystem::path& output, const std::filesystem::path& shots);
