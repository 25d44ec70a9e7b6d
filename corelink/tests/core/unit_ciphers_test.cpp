// Digests, Base64, the two AES envelopes, the form encoding and the string transform. The salted envelope
// is checked both ways against the `openssl enc` command, since the push channel's peer speaks its format.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/Base64.h"
#include "core/Ciphers.h"
#include "core/CodeString.h"
#include "core/Md5.h"
#include "core/UrlEncode.h"

namespace corelink {
namespace {

using namespace std::string_literals;

// The wrong-pass-phrase test varies this phrase by one letter's case and by putting it all in
// lower case.
constexpr std::string_view kPassPhrase = "TestPass0123abcd";
// Its MD5 digest serves as both the AES-128 key and the IV, as the openssl arguments built below
// show.
constexpr std::string_view kKeyText = "RequestKey123456";

// Made once with `openssl enc -aes-256-cbc -md md5 -a -A -pass pass:<Md5HexDigest(kPassPhrase)>`.
constexpr std::string_view kKnownSaltedEnvelope =
    "U2FsdGVkX180fpIBlP4BewZcFzAeXdMZ1/RdEElboQu1MMaz5W7xE3LYv7NhqygV";
constexpr std::string_view kKnownSaltedPlain = R"({"type":"heartbeat","seq":7})";

// Made once with `openssl enc -aes-128-cbc -K <md5 of kKeyText> -iv <the same> -a -A`.
constexpr std::string_view kKnownAes128Envelope = "G8WhrcBWkSD29I9p7bmdGHfUzQR6d+xcXF0e9/p3gAg=";
constexpr std::string_view kKnownAes128Plain = R"({"user":"alice","tier":3})";

// Uniform bytes from 0 to 255, NUL and high bytes included; the fixed seed in each test makes the
// data repeat from run to run.
std::string RandomBytes(std::mt19937& rng, size_t length) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(byte(rng));
    return bytes;
}

// Runs `openssl <args>` over a temporary file holding the input; its standard output, or nothing when the
// command fails.
std::optional<std::string> RunOpenSsl(const std::string& args, std::string_view input) {
    // mkstemp replaces the XXXXXX in place, which is why the path is passed as writable data.
    std::string path = (std::filesystem::temp_directory_path() / "corelink-ciphers-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0) return std::nullopt;
    // A short write leaves the output empty, so openssl never sees a partial input.
    const bool wrote = write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    close(fd);
    std::optional<std::string> output;
    if (wrote) {
        const std::string command = "openssl " + args + " -in " + path + " 2>/dev/null";
        if (FILE* pipe = popen(command.c_str(), "r")) {
            std::string text;
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
            // The exit status decides: anything but 0 from pclose yields no output, even when some
            // text was read. The command's redirect throws away openssl's error output.
            if (pclose(pipe) == 0) output = std::move(text);
        }
    }
    // The temporary file is removed whether or not the command ran.
    unlink(path.c_str());
    return output;
}

// openssl gets the MD5 hex of the pass phrase as its password, the form the known envelope was
// made with, so SaltedAesEncrypt and SaltedAesDecrypt must turn the phrase into that digest the
// same way. -md md5 sets openssl's key derivation digest. No -A is added here, so each caller
// chooses one-line or wrapped Base64.
std::string SaltedArgs(std::string_view passPhrase) {
    return "enc -aes-256-cbc -md md5 -a -pass pass:" + Md5HexDigest(passPhrase.data(), passPhrase.size());
}

// The 32 hex digits give a 16-byte key, and the same value is the IV, so encrypting the same text
// always gives the same envelope; -A keeps the Base64 on one line.
std::string Aes128Args(std::string_view keyText) {
    const std::string key = Md5HexDigest(keyText.data(), keyText.size());
    return "enc -aes-128-cbc -a -A -K " + key + " -iv " + key;
}

// ---------------------------------------------------------------------------------------------------------

TEST(Md5Test, MatchesRfc1321Vectors) {
    // The three entry points must agree on every vector: hashing a string, hashing a pointer and
    // size, and replacing a string in place with its hex digest. The 80-byte case spans more than
    // one 64-byte MD5 block.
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
    for (const auto& [text, hex] : cases) {
        EXPECT_EQ(Md5Hex(text), hex) << text;
        EXPECT_EQ(Md5HexDigest(text.data(), text.size()), hex) << text;
        std::string inPlace = text;
        ToMd5Hex(inPlace);
        EXPECT_EQ(inPlace, hex) << text;
    }
}

// ---------------------------------------------------------------------------------------------------------

TEST(Base64Test, MatchesRfc4648VectorsBothWays) {
    // The last case encodes to '+' and '/', the two symbols of the alphabet; lengths 1 to 6 cover
    // each remainder of the length modulo 3.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xFB\xFF"s, "+/8="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(Base64Encode(bytes.data(), bytes.size()), text);
        EXPECT_EQ(Base64Decode(text), bytes) << text;
    }
}

TEST(Base64Test, RoundTripsAnyBytes) {
    std::mt19937 rng(4648);
    // Lengths 0 to 100 hit every padding case many times, with NUL and high bytes in the data.
    for (size_t length = 0; length <= 100; ++length) {
        const std::string bytes = RandomBytes(rng, length);
        ASSERT_EQ(Base64Decode(Base64Encode(bytes.data(), bytes.size())), bytes) << "length " << length;
    }
}

TEST(Base64Test, DecodingSkipsCharactersOutsideTheAlphabet) {
    // Line breaks, blanks, tabs and bytes above 0x7F are dropped wherever they stand, and a text
    // made only of other symbols decodes to nothing.
    const std::pair<std::string, std::string> cases[] = {
        {"Zm9v\nYmFy", "foobar"}, {"Zm9vYmFy\r\n", "foobar"},      {"Zm9vYm\r\nFy", "foobar"},
        {" Z m\t9 v ", "foo"},    {"Z\x80m9\xC3\xA9v\xFF", "foo"}, {"!@#$%^&*", ""},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(Base64Decode(text), bytes) << text;
}

TEST(Base64Test, EachPadShortensItsGroupByOneByte) {
    // Decoding goes on past a padded group, so "Zg==Zm8=" yields f and then fo. A tail of 2 or 3
    // characters yields 1 or 2 bytes with or without its '=', while a lone character, or pads
    // alone, yield no byte.
    const std::pair<std::string, std::string> cases[] = {
        {"Zg==Zm8=", "ffo"},                               // padded groups run together
        {"Zg=", "f"},        {"Zg", "f"},  {"Zm8", "fo"},  // an unpadded tail reads as padded
        {"Z", ""},           {"====", ""}, {"Zg==\n", "f"},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(Base64Decode(text), bytes) << text;
}

// ---------------------------------------------------------------------------------------------------------

TEST(UrlEncodeTest, CopiesUnreservedAndEscapesEveryOtherByte) {
    // A blank becomes '+'; letters, digits and the four unreserved symbols are copied; every other
    // byte, NUL and high bytes included, becomes % and two upper-case hex digits, so a multi-byte
    // character is escaped byte by byte.
    const std::pair<std::string, std::string> cases[] = {
        {"a b/\xE9", "a+b%2F%E9"},        {"AZaz09-_.~", "AZaz09-_.~"},        {"", ""},
        {"+%&=?#", "%2B%25%26%3D%3F%23"}, {"\0\x7F\x80\xFF"s, "%00%7F%80%FF"}, {"\xE4\xB8\xAD", "%E4%B8%AD"},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(UrlEncode(text), encoded) << encoded;
}

// ---------------------------------------------------------------------------------------------------------

TEST(CodeStringTest, TransformsKnownTextsAndBack) {
    // The known texts pin the transform down, and the last case shows that sums past 255 wrap:
    // 0xFE becomes 0x01 and 0xFF becomes 0x00.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a", "c"},
        {"abc", "dce"},
        {"abcd", "efcd"},
        {"\xFE\xFF"s, "\x01\x00"s},  // bytes wrap modulo 256
    };
    for (const auto& [text, coded] : cases) {
        EXPECT_EQ(CodeStringTransform(text), coded) << text;
        EXPECT_EQ(CodeStringUntransform(coded), text) << text;
    }
}

TEST(CodeStringTest, UntransformInvertsAnyText) {
    std::mt19937 rng(2);
    for (size_t length = 0; length <= 40; ++length) {
        const std::string text = RandomBytes(rng, length);
        const std::string coded = CodeStringTransform(text);
        // The length is kept for any bytes, NUL and high bytes included.
        ASSERT_EQ(coded.size(), text.size());
        ASSERT_EQ(CodeStringUntransform(coded), text) << "length " << length;
    }
}

// ---------------------------------------------------------------------------------------------------------

TEST(SaltTest, EveryEnvelopeGetsAFreshSalt) {
    // MakeRandomSalt reports failure as an empty optional.
    const std::optional<Salt> first = MakeRandomSalt();
    const std::optional<Salt> second = MakeRandomSalt();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);

    std::string a, b;
    ASSERT_TRUE(SaltedAesEncrypt(kPassPhrase, "same text", a));
    ASSERT_TRUE(SaltedAesEncrypt(kPassPhrase, "same text", b));
    // Bytes 8 to 15 of the decoded envelope are the salt, after the 8-byte Salted__ marker, so two
    // envelopes of the same text must differ there.
    EXPECT_NE(Base64Decode(a).substr(8, 8), Base64Decode(b).substr(8, 8));
}

// Sizes around the block boundary, and beyond the old fixed areas (1007 plain bytes, 2032 cipher bytes).
const size_t kPlainSizes[] = {0, 1, 15, 16, 17, 1007, 1008, 2032, 2033, 5000};

TEST(SaltedAesTest, OpensAKnownEnvelope) {
    std::string plain;
    // openssl chose the salt inside this envelope, so decryption must take the salt from the
    // envelope itself.
    ASSERT_TRUE(SaltedAesDecrypt(kPassPhrase, kKnownSaltedEnvelope, plain));
    EXPECT_EQ(plain, kKnownSaltedPlain);
}

TEST(SaltedAesTest, RoundTripsAnyBytesOfAnyLength) {
    std::mt19937 rng(256);
    for (const size_t size : kPlainSizes) {
        const std::string plain = RandomBytes(rng, size);
        std::string envelope, opened;
        ASSERT_TRUE(SaltedAesEncrypt(kPassPhrase, plain, envelope)) << size;
        ASSERT_TRUE(SaltedAesDecrypt(kPassPhrase, envelope, opened)) << size;
        EXPECT_EQ(opened, plain) << size;
    }
}

TEST(SaltedAesTest, PadsAFullBlockOntoAWholeBlockOfText) {
    std::string envelope;
    // 16 bytes of text fill a block exactly, so a whole block of padding follows: 16 bytes of
    // marker and salt plus 32 of cipher text. That comes to 48 bytes, or 64 Base64 characters, the
    // width at which openssl wraps, yet the envelope holds no line break at all.
    ASSERT_TRUE(SaltedAesEncrypt(kPassPhrase, "0123456789abcdef", envelope));
    EXPECT_EQ(Base64Decode(envelope).size(), 16u + 32u);
    EXPECT_EQ(envelope.find('\n'), std::string::npos);
}

TEST(SaltedAesTest, OpenSslOpensOurEnvelopes) {
    std::mt19937 rng(3);
    for (const size_t size : kPlainSizes) {
        const std::string plain = RandomBytes(rng, size);
        std::string envelope;
        ASSERT_TRUE(SaltedAesEncrypt(kPassPhrase, plain, envelope));
        // Our envelopes are a single line, so openssl must be given -A to read them.
        const std::optional<std::string> opened = RunOpenSsl(SaltedArgs(kPassPhrase) + " -A -d", envelope);
        ASSERT_TRUE(opened) << "openssl refused our envelope of " << size << " bytes";
        EXPECT_EQ(*opened, plain) << size;
    }
}

TEST(SaltedAesTest, OpensOpenSslEnvelopesOnOneLineOrWrapped) {
    std::mt19937 rng(4);
    for (const bool oneLine : {true, false}) {
        for (const size_t size : kPlainSizes) {
            const std::string plain = RandomBytes(rng, size);
            const std::optional<std::string> envelope =
                RunOpenSsl(SaltedArgs(kPassPhrase) + (oneLine ? " -A" : ""), plain);
            ASSERT_TRUE(envelope);
            // Without -A, openssl breaks the Base64 into lines of 64 characters.
            if (!oneLine && size > 32) {
                // A break before the last character means the text spans more than one line. Sizes
                // up to 32 are left out: for 17 bytes the envelope is 16 + 32 = 48 bytes, exactly
                // 64 characters, one line with only a trailing break.
                EXPECT_LT(envelope->find('\n'), envelope->size() - 1);
            }
            std::string opened;
            ASSERT_TRUE(SaltedAesDecrypt(kPassPhrase, *envelope, opened)) << size << " one line " << oneLine;
            EXPECT_EQ(opened, plain) << size << " one line " << oneLine;
        }
    }
}

TEST(SaltedAesTest, RejectsWrongPassPhrases) {
    // The wrong phrases differ by a whole word, by one letter's case, by case throughout, and by
    // being empty; on each failure the output keeps its old value.
    for (const std::string_view wrong : {"Wrong0123abcdefg", "TestPass0123abcD", "testpass0123abcd", ""}) {
        std::string plain = "untouched";
        EXPECT_FALSE(SaltedAesDecrypt(wrong, kKnownSaltedEnvelope, plain)) << wrong;
        EXPECT_EQ(plain, "untouched");
    }
}

// The last block is encrypted by openssl without padding, so it can carry any pad bytes.
TEST(SaltedAesTest, RejectsBadPadding) {
    const std::string body = "sixteen byte blk";
    // With -nopad openssl encrypts the 32 bytes as they stand, so the last byte of the last block
    // acts as the pad length when we decrypt. The valid endings are a 1, three 3s and sixteen 16s;
    // a length of 0 or above 16, or pad bytes that do not all equal the length, must be refused.
    const std::pair<std::string, bool> lastBlocks[] = {
        {std::string(15, 'x') + "\x01", true},
        {std::string(13, 'x') + "\x03\x03\x03", true},
        {std::string(16, '\x10'), true},
        {std::string(15, 'x') + "\x00"s, false},
        {std::string(15, 'x') + "\x11", false},
        {std::string(15, 'x') + "\xFF", false},
        {std::string(13, 'x') + "\x02\x03\x03", false},
        {std::string(15, '\x0F') + "\x10", false},
    };
    for (const auto& [last, valid] : lastBlocks) {
        const std::optional<std::string> envelope =
            RunOpenSsl(SaltedArgs(kPassPhrase) + " -A -nopad", body + last);
        ASSERT_TRUE(envelope);
        std::string plain = "untouched";
        ASSERT_EQ(SaltedAesDecrypt(kPassPhrase, *envelope, plain), valid);
        if (valid) {
            // The last byte says how many bytes to strip: with three 3s, 13 of the last 16 bytes
            // remain after the body.
            EXPECT_EQ(plain, body + last.substr(0, 16 - static_cast<unsigned char>(last.back())));
        } else {
            EXPECT_EQ(plain, "untouched");
        }
    }
}

TEST(SaltedAesTest, RejectsShortMalformedAndNonBase64Envelopes) {
    const std::string valid = Base64Decode(kKnownSaltedEnvelope);
    std::string wrongMarker = valid;
    // Index 7 is the last character of the Salted__ marker.
    wrongMarker[7] = '-';
    // Each case is too short, is not a whole number of blocks after the 16-byte header, or has the
    // wrong marker; each is Base64-encoded again, so only the envelope's structure is at fault.
    const std::string decodedCases[] = {
        "",
        "Salted__",
        valid.substr(0, 15),
        valid.substr(0, 16),       // salt but no cipher text
        valid.substr(0, 16 + 15),  // a partial block
        valid.substr(0, valid.size() - 1),
        valid + "x",
        wrongMarker,
    };
    for (const std::string& decoded : decodedCases) {
        std::string plain = "untouched";
        EXPECT_FALSE(SaltedAesDecrypt(kPassPhrase, Base64Encode(decoded.data(), decoded.size()), plain))
            << decoded.size() << " bytes";
        EXPECT_EQ(plain, "untouched");
    }
    // Texts that are empty, are not Base64 or are not a full envelope are refused as well.
    for (const std::string_view text : {"", "!!!!", "not Base64 at all", "U2FsdGVkX18="}) {
        std::string plain;
        EXPECT_FALSE(SaltedAesDecrypt(kPassPhrase, text, plain)) << text;
    }
}

// ---------------------------------------------------------------------------------------------------------

TEST(Aes128Test, MatchesAKnownEnvelopeBothWays) {
    std::string plain, envelope;
    // Because the IV is fixed, encrypting the known text again must reproduce the known envelope
    // exactly.
    ASSERT_TRUE(Aes128CbcDecrypt(kKeyText, kKnownAes128Envelope, plain));
    EXPECT_EQ(plain, kKnownAes128Plain);
    ASSERT_TRUE(Aes128CbcEncrypt(kKeyText, kKnownAes128Plain, envelope));
    EXPECT_EQ(envelope, kKnownAes128Envelope);
}

TEST(Aes128Test, RoundTripsTextOfAnyLength) {
    std::mt19937 rng(128);
    // Only printable characters are used, because the plain text ends at its first NUL, as a later
    // test shows.
    std::uniform_int_distribution<int> printable(' ', '~');
    for (const size_t size : kPlainSizes) {
        std::string plain(size, '\0');
        for (char& c : plain) c = static_cast<char>(printable(rng));
        std::string envelope, opened;
        ASSERT_TRUE(Aes128CbcEncrypt(kKeyText, plain, envelope)) << size;
        // Padding always adds 1 to 16 bytes: 0 bytes become 16, 15 become 16, 16 become 32 and
        // 1007 become 1008.
        EXPECT_EQ(Base64Decode(envelope).size(), (size / 16 + 1) * 16) << size;
        ASSERT_TRUE(Aes128CbcDecrypt(kKeyText, envelope, opened)) << size;
        EXPECT_EQ(opened, plain) << size;
        // openssl, given the same key and IV, must decrypt our envelope to the same text.
        EXPECT_EQ(RunOpenSsl(Aes128Args(kKeyText) + " -d", envelope), plain) << size;
    }
}

TEST(Aes128Test, PlainTextEndsAtItsFirstNul) {
    std::string envelope, plain;
    ASSERT_TRUE(Aes128CbcEncrypt(kKeyText, "abc\0def"s, envelope));
    ASSERT_TRUE(Aes128CbcDecrypt(kKeyText, envelope, plain));
    // Whatever follows the first NUL is lost in the round trip, so these envelopes carry text
    // rather than arbitrary bytes.
    EXPECT_EQ(plain, "abc");
}

TEST(Aes128Test, RejectsBadPaddingShortInputAndWrongKeys) {
    std::vector<std::string> bad;
    // Each single block ends in a bad pad: a 0, a 17, or a 3 preceded by a 2.
    for (const std::string& last : {"\x00"s, "\x11"s, "\x02\x03"s}) {
        const std::string block = std::string(16 - last.size(), 'x') + last;
        const std::optional<std::string> envelope = RunOpenSsl(Aes128Args(kKeyText) + " -nopad", block);
        ASSERT_TRUE(envelope);
        bad.push_back(*envelope);
    }
    const std::string valid = Base64Decode(kKnownAes128Envelope);
    // Cut from two copies of the valid envelope, the lengths 0, 15, 17 and one byte short of the
    // whole are each zero or not a multiple of 16.
    for (const size_t length : {size_t{0}, size_t{15}, size_t{17}, valid.size() - 1}) {
        const std::string cut = (valid + valid).substr(0, length);
        bad.push_back(Base64Encode(cut.data(), cut.size()));
    }
    bad.insert(bad.end(), {"!!!!", "not Base64 at all"});

    for (const std::string& envelope : bad) {
        std::string plain = "untouched";
        EXPECT_FALSE(Aes128CbcDecrypt(kKeyText, envelope, plain)) << envelope;
        EXPECT_EQ(plain, "untouched");
        // The text wrapper reports each of these failures as -1.
        EXPECT_EQ(AesDecryptText(kKeyText, envelope, plain), -1) << envelope;
    }
    // Keys off by one digit, off by case, or empty must fail.
    for (const std::string_view wrong : {"RequestKey123457", "requestkey123456", ""}) {
        std::string plain;
        EXPECT_FALSE(Aes128CbcDecrypt(wrong, kKnownAes128Envelope, plain)) << wrong;
    }
}

TEST(Aes128Test, WrappersReturnZeroOnSuccess) {
    const std::string plain = "{\"a\":1}";
    std::string envelope, opened;
    // The encrypt wrapper takes its output first and the text as a pointer and size, unlike the
    // decrypt wrapper.
    ASSERT_EQ(AesEncryptText(envelope, kKeyText, plain.data(), plain.size()), 0);
    ASSERT_EQ(AesDecryptText(kKeyText, envelope, opened), 0);
    EXPECT_EQ(opened, plain);
}

}  // namespace
}  // namespace corelink
