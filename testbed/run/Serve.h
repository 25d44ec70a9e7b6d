// The test bed kept up for a person: every peer on loopback, the client pointed at it, until
// Ctrl+C.
#pragma once

#include <filesystem>

// Serves until SIGINT or SIGTERM, printing what a person needs to drive the client (the
// sign-in phone, each SMS code, each order's payment link); then stops what it started.
// The exit code: 0, or 1 when the test bed could not be brought up.
int Serve(const std::filesystem::path& output);
