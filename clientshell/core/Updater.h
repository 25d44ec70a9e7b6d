// The maker's updater "ovpc_update.exe" and the newer copy a self-update leaves in "~temp"
// beside it. Each comes with a detached Ed25519 signature in "<file>.sig"; neither is started
// or moved into place unless that signature verifies against the deployment's update key.
#pragma once

#include <string>

inline constexpr char kUpdaterName[] = "ovpc_update.exe";

// The deployment's updater folder, else the folder above the program's.
std::string updaterFolder();

// Whether <file>.sig holds the signature of <file> by `publicKey` (Base64 of 32 bytes); the
// reason in `why` when not.
bool updaterSigned(const std::string& file, const std::string& publicKey, std::string* why);

// Starts the signed updater of `folder` there, with "--ver=<clientVersion>": 0, or ENOENT when
// it is missing, EKEYREJECTED when its signature does not verify, or the start's error.
int startSignedUpdater(const std::string& folder, const std::string& publicKey, const std::string& clientVersion);

// Moves a signed "<folder>/~temp/ovpc_update.exe" and its signature over the updater, synced
// to disk; an unsigned one is removed with its signature file. True when it was moved.
bool installSignedUpdater(const std::string& folder, const std::string& publicKey);
