// What the front end's end-to-end tests stand on, once per process. Their main (EndToEnd.cpp)
// gives the run a folder of its own, removed at the end however the tests went, with the user's
// data and runtime folders in it; starts a virtual X display, as the user's screen, with what the
// web engine and the player need there; and makes the application. The first test that asks for
// the bed starts the service's peers on loopback, writes the deployment file that names them,
// makes Qt's TLS peers trust the test CA and starts CoreLink (libcorelink.so) through the wrapper,
// as the program does at its start; the main closes CoreLink and stops the peers after the last
// test. CoreLink keeps one session token per process, so every suite of the process shares the
// bed.
#pragma once

#include <filesystem>
#include <string>

#include "testbed/HomePage.h"
#include "testbed/ImageHost.h"
#include "testbed/OpenPlatforms.h"
#include "testbed/WebApi.h"

namespace e2e {

class Bed {
  public:
    Bed();
    ~Bed();
    Bed(const Bed&) = delete;
    Bed& operator=(const Bed&) = delete;

    // Whether CoreLink started; APIWrapper::instance()->initError() says why it did not.
    bool started() const { return started_; }

    // Signs the test bed's default user in with the password, off the GUI thread as the screens
    // do; whether the service took it.
    bool signIn();

    // The service's web API with its push server.
    testbed::WebApi api;
    // Banners, avatars, tier and product pictures and QR codes of the service's catalogue.
    testbed::ImageHost pictures;
    // The service's front page, the deployment's home page.
    testbed::HomePage home;
    // The WeChat and QQ open platforms.
    testbed::OpenPlatforms platforms;

  private:
    bool started_ = false;
};

// The process's bed, started on first use.
Bed& bed();

// The run's own folder; a test's files may go there.
const std::filesystem::path& runFolder();

// The virtual display's name (":N"), for the programs a test starts.
const std::string& displayName();

// Whether a window manager looks after the virtual display (the programs that ask for one).
bool windowManagerRuns();

}  // namespace e2e
