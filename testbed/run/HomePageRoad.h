// The connection roads from the home page: the desk user clicks a product's tile in the real
// ClientShell and follows the connection to a streaming player.
#pragma once

#include <filesystem>
#include <string>

namespace testbed {
class ClientShellProcess;
class HomePage;
class WebApi;
}  // namespace testbed

// A ClientShell on the desk showing the test bed's home page.
struct HomeDesk {
    std::string display;
    testbed::ClientShellProcess& client;
    testbed::HomePage& home;
};

// The desk user clicks the product's tile on the home page: the pointer goes over the page
// until the page says where it is, then onto the tile, and presses. False (with the reason
// printed) when the page never said where the tile or the pointer is.
bool ClickHomeTile(const HomeDesk& desk, const std::string& productCode);

// Waits for a window of the client other than the main window and the toasts, shoots it and
// presses Return in it; its title, empty when none came.
std::string AnswerBoxWithReturn(const HomeDesk& desk, const std::filesystem::path& shot);

// Keeps the desk user's password in the client's data folder as the front end does for a user
// who asked it to remember it; the home page's service images sign the user in from it.
void SaveDeskUserSignIn(const testbed::WebApi& api, const std::filesystem::path& data);

// A ClientShell signed in from its saved sign-in, which the home page's service images start;
// a tile click connects the product and the player streams from the simulated machine. Shots
// of the home page with its tiles, the confirmation and the stream go into `shots`.
void ShowHomePageConnection(testbed::WebApi& api, const std::string& display, const std::filesystem::path& output,
                            const std::filesystem::path& shots);
