/*
 * Fills a DeploymentKeys with fresh random keys, each of a fixed length over a fixed character
 * set, drawn from OpenSSL's RAND_bytes. Each call of Generate is independent, and it throws
 * std::runtime_error if the random source fails.
 */
#include "testbed/DeploymentKeys.h"

#include <openssl/rand.h>

#include <stdexcept>
#include <string_view>

namespace testbed {
namespace {

constexpr std::string_view kLowerDigits = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kUpperDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kLowerHex = "0123456789abcdef";
constexpr std::string_view kLettersDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string RandomText(size_t length, std::string_view alphabet) {
    // Bytes at or above the last whole multiple of the alphabet's size are redrawn, so
    // every character is equally likely.
    const unsigned limit = 256 - 256 % alphabet.size();
    std::string text;
    // Draws 64 bytes per round and drops those left once the text is full. A length of 0 returns
    // an empty string without drawing. For 36 characters, the limit is 256 - 4 = 252, so bytes 252
    // to 255 are skipped.
    while (text.size() < length) {
        unsigned char bytes[64];
        if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("RAND_bytes failed");
        for (unsigned char b : bytes) {
            if (b < limit && text.size() < length) text += alphabet[b % alphabet.size()];
        }
    }
    return text;
}

}  // namespace

DeploymentKeys DeploymentKeys::Generate() {
    DeploymentKeys keys;
    keys.signing = RandomText(34, kLowerDigits);
    keys.statistics = RandomText(13, kLettersDigits);
    keys.pushPassPhrase = RandomText(16, kLettersDigits);
    keys.request = RandomText(16, kLettersDigits);
    keys.reply = RandomText(20, kLettersDigits);
    keys.userServiceStatus = RandomText(18, kUpperDigits);
    keys.idKeeperPassPhrase = RandomText(7, kUpper);
    // Sixteen characters divide 256 evenly, so the limit is 256 and no byte is skipped.
    keys.idKeeperAppKey = RandomText(32, kLowerHex);
    keys.webLoginSuffix = RandomText(7, kLowerDigits);
    keys.updateSecret = RandomText(32, kLowerHex);
    keys.channelKey = RandomText(6, kLettersDigits);
    keys.passwordKey = RandomText(8, kUpper);
    keys.repairKey = RandomText(16, kLettersDigits);
    return keys;
}

}  // namespace testbed
