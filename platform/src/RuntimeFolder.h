// The per-user runtime folder where the platform layer keeps what only this user may reach
// (pipe sockets, the single-instance lock).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// "<$XDG_RUNTIME_DIR>/<leaf>" when that runtime folder is an absolute folder of ours (else empty,
// *error = ENOENT: a fixed name in the shared temporary folder could be taken first by another
// user); made 0700 when missing and refused (empty result, *error = EACCES) when it is not a
// folder of ours that nobody else may enter, so another user cannot plant or watch what we put
// there.
std::string PrivateRuntimeFolder(std::string_view leaf, int* error);

// $XDG_RUNTIME_DIR when it is an absolute folder of ours; empty otherwise.
std::string UserRuntimeFolder();

// True when `path` is a folder of ours that nobody else may enter; else *error is set.
bool IsPrivateFolder(const std::string& path, int* error);

}  // namespace platform
