// MD5 for the front end's key set-up and for CoreLink's request signatures: one digest in
// the whole client, OpenSSL's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using Md5Digest = std::array<uint8_t, 16>;

// The 16 raw digest bytes of the buffer. False only when OpenSSL cannot compute MD5 at all
// (out of memory, or a configuration that loads no provider offering it); `digest` is then
// left alone.
bool md5(const void* data, size_t length, Md5Digest& digest);
