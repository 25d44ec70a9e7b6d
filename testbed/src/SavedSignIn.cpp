/*
 * Writes a saved sign-in file for the default user into a client data folder. The password is
 * padded with zeros to whole 8-byte blocks, each block is run through the DES table cipher with
 * the first 8 bytes of the deployment's password key, and the result is stored as Base64.
 */
#include "testbed/SavedSignIn.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "ciphers/DesTableCipher.h"
#include "testbed/WebApi.h"

namespace testbed {
namespace {

namespace fs = std::filesystem;

// The password enciphered block by block with the deployment's password key, as Base64.
std::string SavedPassword(const std::string& password, const std::string& key) {
    // The length is rounded up to a multiple of 8 and the tail is zero-filled. For example, a
    // 10-byte password gives 16 bytes.
    std::vector<uint8_t> buffer((password.size() + 7) / 8 * 8, 0);
    std::copy(password.begin(), password.end(), buffer.begin());
    uint8_t keyBytes[8] = {};
    // A key longer than 8 bytes is cut to 8, and a shorter one is zero-padded.
    std::copy_n(key.begin(), std::min<size_t>(key.size(), 8), keyBytes);
    desSetKey(keyBytes);
    for (size_t at = 0; at < buffer.size(); at += 8) desCryptBlock(&buffer[at], &buffer[at], 0);
    // The space allowed is 4 * ceil(n / 3) plus one byte for the terminator EVP_EncodeBlock
    // writes. For 16 bytes that is 25. The string is then shrunk to the returned length, 24.
    std::string text(4 * ((buffer.size() + 2) / 3) + 1, '\0');
    text.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                                    buffer.data(), static_cast<int>(buffer.size()))));
    return text;
}

}  // namespace

// Creates the cache folder if needed and overwrites history.xml with the default account and its
// saved password.
void SaveDefaultUserSignIn(const WebApi& api, const fs::path& data) {
    const fs::path cache = data / "OVClientShell" / "cache";
    fs::create_directories(cache);
    std::ofstream(cache / "history.xml")
        << "<?xml version='1.0' encoding='utf-8'?><Config><Login savePassword=\"true\">"
        << "<Account>" << kDefaultUser << "</Account><Password>"
        << SavedPassword(kDefaultPassword, api.Keys().passwordKey)
        << "</Password><time>2026-12-14 20:00:00</time></Login></Config>";
}

}  // namespace testbed
