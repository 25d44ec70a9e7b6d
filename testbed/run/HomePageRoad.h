// The connection road from the home page: the desk user clicks a product's tile in the real
// ClientShell and follows the connection to a streaming player; the roads over that live session
// run one after the other from here.
#pragma once

#include <filesystem>
#include <string>

namespace testbed {
class WebApi;
}  // namespace testbed

// A ClientShell signed in from its saved sign-in, which the home page's service images start;
// a tile click connects the product and the player streams from the simulated machine. Over that
// session the ball and panel, the repair and the session commands' roads follow; then a second
// product goes through the queue in a new client. Shots of the home page with its tiles, the
// confirmation and the stream go into `shots`.
void ShowHomePageConnection(testbed::WebApi& api, const std::string& display, const std::filesystem::path& output,
                            const std::filesystem::path& shots);
