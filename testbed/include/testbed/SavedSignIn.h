// The saved sign-in a ClientShell keeps for a user who asked it to remember the password, written
// as the front end writes it, so a started client signs that user in by itself once its home page
// hands over the service images.
#pragma once

#include <filesystem>

namespace testbed {

class WebApi;

// Keeps the test bed's default user's password, enciphered with the deployment's password key,
// in "cache/history.xml" of the front end's folder under `data` (the folder XDG_DATA_HOME names).
void SaveDefaultUserSignIn(const WebApi& api, const std::filesystem::path& data);

}  // namespace testbed
