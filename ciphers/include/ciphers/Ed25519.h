// Detached Ed25519 signatures: whether a file's bytes were signed by the holder of a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Whether `signature` is the Ed25519 signature of the data by the public key (its 32 raw
// bytes). Any wrong size, key or signature is false.
bool verifyEd25519(const uint8_t* data, size_t size, const std::string& signature, const std::string& publicKey);
