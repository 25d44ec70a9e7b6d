// The envelope kit against the published vectors (RFC 1321, FIPS-197, RFC 4648) and against
// the openssl command, which shares no code path with the kit's calls.
#include <gtest/gtest.h>

#include <QProcess>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ciphers/AesCipher.h"
#include "ciphers/Md5.h"

namespace {

using namespace std::string_literals;

std::string hex(const uint8_t* bytes, size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string fromHex(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string md5Hex(const std::string& text) {
    Md5Digest digest;
    EXPECT_TRUE(md5(text.data(), text.size(), digest));
    return hex(digest.data(), digest.size());
}

std::string randomBytes(std::mt19937& rng, size_t length) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(byte(rng));
    return bytes;
}

std::string encrypted(AesCipher& cipher, const std::string& plain) {
    const uint8_t* out = nullptr;
    const uint64_t length = cipher.encrypt(plain.data(), plain.size(), &out);
    return std::string(reinterpret_cast<const char*>(out), length);
}

// `openssl enc` with the key and vector given as hex, raw bytes in and out; nothing when
// the command fails.
std::optional<std::string> opensslEncrypt(const std::string& keyText, const std::string& input) {
    const QString key = QString::fromStdString(md5Hex(keyText));
    QProcess openssl;
    openssl.start("openssl", {"enc", "-aes-128-cbc", "-K", key, "-iv", key});
    if (!openssl.waitForStarted()) return std::nullopt;
    openssl.write(input.data(), static_cast<qint64>(input.size()));
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished() || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        return std::nullopt;
    return openssl.readAllStandardOutput().toStdString();
}

}  // namespace

TEST(Md5Test, DigestsTheRfc1321Suite) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : cases) EXPECT_EQ(md5Hex(text), digest) << text;
}

TEST(AesCipherTest, EnciphersTheFips197BlockUnderItsKey) {
    // FIPS-197 appendix C.1. The key doubles as the vector, so the first block enciphers
    // plain XOR key: feeding it plain XOR key enciphers the plain block itself.
    const std::string key = fromHex("000102030405060708090a0b0c0d0e0f");
    const std::string plain = fromHex("00112233445566778899aabbccddeeff");
    std::string chained(16, '\0');
    for (int i = 0; i < 16; ++i) chained[i] = static_cast<char>(plain[i] ^ key[i]);
    Md5Digest digest;
    std::memcpy(digest.data(), key.data(), 16);

    AesCipher cipher;
    cipher.setKey(digest);
    const std::string cipherText = encrypted(cipher, chained);
    ASSERT_EQ(cipherText.size(), 32u);
    EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(cipherText.data()), 16),
              "69c4e0d86a7b0430d8cdb78070b4c55a");

    // Deciphering that block alone finds no padding, and still leaves the block for a look.
    const uint8_t* out = nullptr;
    EXPECT_EQ(cipher.decrypt(cipherText.data(), 16, &out), -1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 16), chained);
}

TEST(AesCipherTest, AgreesWithTheOpensslCommandBothWays) {
    std::mt19937 rng(197);
    for (const std::string& keyText : {"ZuHostWire4817Kp"s, "密钥"s}) {
        AesCipher cipher;
        ASSERT_TRUE(cipher.setKey(keyText));
        for (size_t length : {0, 1, 15, 16, 17, 1000}) {
            const std::string plain = randomBytes(rng, length);
            const std::string ours = encrypted(cipher, plain);
            EXPECT_EQ(ours.size(), (length / 16 + 1) * 16);
            const std::optional<std::string> theirs = opensslEncrypt(keyText, plain);
            ASSERT_TRUE(theirs.has_value());
            EXPECT_EQ(*theirs, ours) << keyText << " " << length;

            const uint8_t* out = nullptr;
            ASSERT_EQ(cipher.decrypt(theirs->data(), theirs->size(), &out), static_cast<int64_t>(length));
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), length), plain);
        }
    }
}

TEST(AesCipherTest, EveryCallStartsTheChainFromTheVector) {
    AesCipher first, second;
    first.setKey("QLRMKDH");
    second.setKey("QLRMKDH");
    const std::string once = encrypted(first, "the same text");
    EXPECT_EQ(encrypted(first, "the same text"), once);
    EXPECT_EQ(encrypted(second, "the same text"), once);
    // Zero bytes are one block of sixteen 0x10s: the same as enciphering those explicitly.
    EXPECT_EQ(encrypted(first, ""), encrypted(second, std::string(16, '\x10')).substr(0, 16));
}

TEST(AesCipherTest, DecryptRefusesLengthsThatAreNotWholeBlocks) {
    AesCipher cipher;
    cipher.setKey("QmeLt8");
    const std::string cipherText = encrypted(cipher, std::string(40, 'x'));  // 48 bytes
    for (size_t length : {0, 1, 15, 17, 31, 47}) {
        const uint8_t* out = nullptr;
        EXPECT_EQ(cipher.decrypt(cipherText.data(), length, &out), -1) << length;
    }
}

TEST(AesCipherTest, UnpaddingAcceptsOnlyStrictPkcs7) {
    // Deciphering a prefix of a longer ciphertext yields exactly the chosen plain blocks, so
    // each case controls what the padding check sees.
    const struct {
        const char* label;
        std::string lastBlock;
        int64_t plainLength;  // of two blocks, -1 for a refusal
    } cases[] = {
        {"one byte", std::string(15, 'a') + "\x01", 31},
        {"three bytes", std::string(13, 'a') + "\x03\x03\x03", 29},
        {"a whole block", std::string(16, '\x10'), 16},
        {"last byte 0", std::string(15, 'a') + "\0"s, -1},
        {"last byte 17", std::string(16, '\x11'), -1},
        {"last byte 32 over two blocks of 32s", std::string(16, '\x20'), -1},
        {"last byte 0xff", std::string(16, '\xff'), -1},
        {"inconsistent bytes", std::string(13, 'a') + "\x02\x03\x03", -1},
        {"inconsistent first padding byte", "\x0f"s + std::string(15, '\x10'), -1},
    };
    AesCipher cipher;
    cipher.setKey("ZuHostWire4817Kp");
    for (const auto& c : cases) {
        // The 32s case needs its first block full of 32s too.
        const std::string firstBlock(16, c.lastBlock[15] == '\x20' ? '\x20' : 'b');
        const std::string cipherText = encrypted(cipher, firstBlock + c.lastBlock);
        const uint8_t* out = nullptr;
        EXPECT_EQ(cipher.decrypt(cipherText.data(), 32, &out), c.plainLength) << c.label;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), 32), firstBlock + c.lastBlock) << c.label;
    }
}

TEST(AesCipherTest, ResultsOfTheSameCipherCanBeFedBackIn) {
    AesCipher cipher;
    cipher.setKey("QLRMKDH");
    const std::string plain(100, 'p');
    const uint8_t* cipherText = nullptr;
    const uint64_t length = cipher.encrypt(plain.data(), plain.size(), &cipherText);
    // Enciphering the buffer's own bytes grows the buffer under them.
    const uint8_t* twice = nullptr;
    const std::string once(reinterpret_cast<const char*>(cipherText), length);
    ASSERT_EQ(cipher.encrypt(cipherText, length, &twice), length + 16);
    const uint8_t* back = nullptr;
    ASSERT_EQ(cipher.decrypt(twice, length + 16, &back), static_cast<int64_t>(length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back), length), once);
    ASSERT_EQ(cipher.decrypt(back, length, &back), 100);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back), 100), plain);

    // Base64 of decoded bytes and back, all inside the text buffer.
    const char* text = nullptr;
    const uint64_t characters = cipher.base64Encode(plain.data(), plain.size(), &text);
    const uint8_t* bytes = nullptr;
    const uint64_t decoded = cipher.base64Decode(std::string_view(text, characters), &bytes);
    ASSERT_EQ(cipher.base64Encode(bytes, decoded, &text), characters);
    EXPECT_EQ(cipher.base64Decode(text, &bytes), 100u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 100), plain);
}

TEST(AesCipherTest, WithoutAKeyNothingIsEnciphered) {
    AesCipher cipher;
    const uint8_t* out = nullptr;
    EXPECT_EQ(cipher.encrypt("text", 4, &out), 0u);
    EXPECT_EQ(cipher.decrypt(std::string(16, 'x').data(), 16, &out), -1);
}

TEST(Base64Test, EncodesTheRfc4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff\xbf"s, "+/+/"},
        {std::string(16, '\0'), "AAAAAAAAAAAAAAAAAAAAAA=="},
    };
    AesCipher cipher;
    for (const auto& [bytes, text] : cases) {
        const char* out = nullptr;
        EXPECT_EQ(cipher.base64Encode(bytes.data(), bytes.size(), &out), text.size());
        EXPECT_STREQ(out, text.c_str());
        const uint8_t* decoded = nullptr;
        const uint64_t length = cipher.base64Decode(text, &decoded);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded), length), bytes) << text;
    }
}

TEST(Base64Test, DecodingIsLenientTheWayItHasAlwaysBeen) {
    const std::pair<std::string, std::string> cases[] = {
        // Line breaks between groups of four, as mailers put them every 76 characters.
        {"Zm9v\r\nYmFy\r\n", "foobar"},
        {"\r\n\r\nZm9vYmFy", "foobar"},
        // Inside a group a line break is a character of value 0.
        {"Zm\r\nYmFy", "f`\0bar"s},
        {"Zm9\nYmFy", "fo@bar"},
        // "=" where a group would begin is skipped; third ends the group with one byte,
        // fourth with two.
        {"Zg==Zm8=", "ffo"},
        {"=Zg==", "f"},
        {"Zg=x", "f\xc4"s},
        {"Zm8=Zg", "fof"},
        // Outside the alphabet, high bytes included, counts as 0.
        {"Z\xffm9", "d\x09\xbd"s},
        {"!!!!", "\0\0\0"s},
        // Cut short by the end: one or two characters give one byte, three give two.
        {"Z", "d"},
        {"Zg", "f"},
        {"Zm8", "fo"},
        {"", ""},
        {"\r\n", ""},
    };
    AesCipher cipher;
    for (const auto& [text, bytes] : cases) {
        const uint8_t* out = nullptr;
        const uint64_t length = cipher.base64Decode(text, &out);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), length), bytes) << text;
    }
}
