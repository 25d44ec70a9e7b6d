// The saved password's block cipher against a model written apart from it, bit by bit in
// byte arrays the way the cipher is described. The model's standard setting is checked
// against OpenSSL's DES first, which proves its tables; its other setting (the cipher's bit
// order, S-box bit order and unswapped halves) then has to agree with the kit everywhere.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ciphers/DesTableCipher.h"

namespace {

using Block = std::array<uint8_t, 8>;

namespace model {

// FIPS 46-3's tables, each a flat list; an S-box's four rows run on one after another.
const std::vector<int> IP = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// The inverse of IP. IP[39] is 1, so IP moves input bit 1 to position 40, and IP_INV's first
// entry, 40, returns it to position 1.
const std::vector<int> IP_INV = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                 38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                 36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                 34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Expands 32 bits to 48 by repeating the bits at each 4-bit group's edges. Entries 32 and 1 wrap
// around, so every 6-bit group shares its outer bits with its neighbours.
const std::vector<int> E = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                            12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                            22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
// Permutes the 32 bits that come out of the S-boxes.
const std::vector<int> P = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Picks 56 of the key's 64 bits and skips every multiple of 8. Under kStandard that leaves out
// each byte's least significant bit; under kSavedPassword, position 8 maps to bit 7, so it leaves
// out each byte's most significant bit.
const std::vector<int> PC1 = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Picks 48 of the 56 rotated C and D bits to form each round key.
const std::vector<int> PC2 = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Left rotations per round. They sum to 28, so after round 16 C and D are back where they started.
const std::vector<int> SHIFTS = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// One flat list of 64 values per S-box. f indexes it as row*16 + column.
const std::vector<std::vector<int>> S = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// The three ways the model can differ from published DES. unpack, pack, f and crypt each read the
// field that concerns them.
struct Setting {
    bool lowBitFirst;      // table position k is bit (k-1) mod 8 from the least significant
    bool sBoxLowBitFirst;  // an S-box value's bit 0 takes its first position
    bool swapHalves;       // the last round's halves are exchanged before the final permutation
};
// kStandard is published DES; kSavedPassword flips all three choices.
const Setting kStandard{false, false, true};
const Setting kSavedPassword{true, true, false};

using Bits = std::vector<int>;

// Table position k+1 reads byte k/8. For k = 9, the low-bit-first order reads bit 1 of byte 1, and
// the other order reads bit 6. Here >> binds before &, so the shifted byte is masked to one bit.
Bits unpack(const Block& bytes, const Setting& s) {
    Bits bits(64);
    for (int k = 0; k < 64; ++k) bits[k] = bytes[k / 8] >> (s.lowBitFirst ? k % 8 : 7 - k % 8) & 1;
    return bits;
}

// The inverse of unpack under the same setting. The bytes start at zero, so each OR sets exactly
// one bit.
Block pack(const Bits& bits, const Setting& s) {
    Block bytes{};
    for (int k = 0; k < 64; ++k) bytes[k / 8] |= bits[k] << (s.lowBitFirst ? k % 8 : 7 - k % 8);
    return bytes;
}

// Table entries are 1-based, so each output bit is in[position-1]. Entries may repeat, as in E, or
// leave positions out, as in PC1 and PC2, so the output length is the table's length.
Bits select(const Bits& in, const std::vector<int>& table) {
    Bits out;
    for (int position : table) out.push_back(in[position - 1]);
    return out;
}

// a is taken by value and returned, and b must be at least as long as a.
Bits exclusiveOr(Bits a, const Bits& b) {
    for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
    return a;
}

Bits join(const Bits& a, const Bits& b) {
    Bits out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// PC1 splits into 28-bit C and D halves. Each round rotates both halves before PC2, so even round
// 1's key is rotated once. The keys come out in enciphering order, and crypt reverses the index to
// decipher.
std::vector<Bits> roundKeys(const Block& key, const Setting& s) {
    const Bits cd = select(unpack(key, s), PC1);
    Bits c(cd.begin(), cd.begin() + 28), d(cd.begin() + 28, cd.end());
    std::vector<Bits> keys;
    for (int shift : SHIFTS) {
        // Rotating to begin+shift moves the first shift bits to the end, which is a left rotation.
        std::rotate(c.begin(), c.begin() + shift, c.end());
        std::rotate(d.begin(), d.begin() + shift, d.end());
        keys.push_back(select(join(c, d), PC2));
    }
    return keys;
}

// Expands the half to 48 bits, mixes in the round key and sends each 6-bit group through its
// S-box. The outer bits g[0] and g[5] choose the row and the inner four choose the column. The
// group 1,0,1,1,0,1 gives row 3 and column 6, which is index 54 and S[0][54] = 1. That value is
// emitted as 0,0,0,1 in the standard order and as 1,0,0,0 when the low bit comes first.
Bits f(const Bits& half, const Bits& key, const Setting& s) {
    const Bits x = exclusiveOr(select(half, E), key);
    Bits out;
    for (int box = 0; box < 8; ++box) {
        const int* g = &x[6 * box];
        const int value = S[box][(g[0] * 2 + g[5]) * 16 + g[1] * 8 + g[2] * 4 + g[3] * 2 + g[4]];
        for (int j = 0; j < 4; ++j) out.push_back(value >> (s.sBoxLowBitFirst ? j : 3 - j) & 1);
    }
    return select(out, P);
}

// Runs sixteen Feistel rounds, in which L takes R and R takes L xor f(R). Deciphering uses the
// same round with the keys reversed whenever the halves are swapped at the end. Without that swap,
// the cipher block holds L16 and R16 in order, so deciphering has to run the round mirrored.
Block crypt(const Block& key, const Block& block, bool decipher, const Setting& s) {
    const std::vector<Bits> keys = roundKeys(key, s);
    const Bits start = select(unpack(block, s), IP);
    Bits l(start.begin(), start.begin() + 32), r(start.begin() + 32, start.end());
    for (int i = 0; i < 16; ++i) {
        const Bits& k = keys[decipher ? 15 - i : i];
        if (!decipher || s.swapHalves) {
            Bits next = exclusiveOr(f(r, k, s), l);
            l = r;
            r = next;
        } else {  // the unswapped cipher walks back from the left half
            Bits next = exclusiveOr(f(l, k, s), r);
            r = l;
            l = next;
        }
    }
    // The standard output joins R16 before L16, which is the final swap, and the unswapped output
    // keeps L then R. On standard deciphering, IP therefore puts R16 in l, so the usual round
    // applies.
    return pack(select(s.swapHalves ? join(r, l) : join(l, r), IP_INV), s);
}

}  // namespace model

// desSetKey keeps the key for later calls, as the in-place test relies on. The tests use direction
// 0 to encipher and expect both 1 and 7 to decipher.
Block kit(const Block& key, const Block& block, int direction) {
    desSetKey(key.data());
    Block out;
    desCryptBlock(out.data(), block.data(), direction);
    return out;
}

// Single DES through OpenSSL: three-key DES with the same key three times.
Block opensslDes(const Block& key, const Block& block) {
    // Three copies of one key: enciphering, deciphering and enciphering again with the same key
    // leaves single DES.
    uint8_t keys[24];
    for (int i = 0; i < 24; ++i) keys[i] = key[i % 8];
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                  EVP_CIPHER_CTX_free);
    Block out{};
    int written = 0;
    // ECB takes no IV, hence the null pointer.
    EXPECT_EQ(EVP_EncryptInit_ex(context.get(), EVP_des_ede3_ecb(), nullptr, keys, nullptr), 1);
    // Padding is off, so the 8-byte block is one whole cipher block and nothing is added after it.
    // Update alone then writes the 8 output bytes.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    EXPECT_EQ(EVP_EncryptUpdate(context.get(), out.data(), &written, block.data(), 8), 1);
    EXPECT_EQ(written, 8);
    return out;
}

// Needs at least 16 hex digits and reads two per byte. A shorter text makes substr or stoi throw.
Block fromHex(const std::string& text) {
    Block bytes{};
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

// Each snprintf gets room for two digits and a NUL. The last NUL lands at text[16], which ends the
// string.
std::string toHex(const Block& bytes) {
    char text[17];
    for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return text;
}

Block randomBlock(std::mt19937& rng) {
    Block block;
    // rng() yields 32 bits, and the cast keeps the low 8.
    for (uint8_t& byte : block) byte = static_cast<uint8_t>(rng());
    return block;
}

}  // namespace

// Checks a fixed vector, then 32 random key and block pairs against OpenSSL, and checks that each
// cipher block deciphers back to its block.
TEST(DesTableCipherTest, TheModelsStandardSettingIsDes) {
    const Block key = fromHex("133457799bbcdff1");
    EXPECT_EQ(toHex(model::crypt(key, fromHex("0123456789abcdef"), false, model::kStandard)),
              "85e813540f0ab405");
    // A fixed seed makes any failing pair show up again on the next run.
    std::mt19937 rng(463);
    for (int i = 0; i < 32; ++i) {
        const Block k = randomBlock(rng), block = randomBlock(rng);
        const Block cipher = model::crypt(k, block, false, model::kStandard);
        ASSERT_EQ(cipher, opensslDes(k, block)) << toHex(k) << " " << toHex(block);
        ASSERT_EQ(model::crypt(k, cipher, true, model::kStandard), block);
    }
}

TEST(DesTableCipherTest, AgreesWithTheModelAndFrozenVectors) {
    // Frozen from the model once; each row names the key, the block and the cipher block.
    const std::array<std::string, 3> frozen[] = {
        {"0000000000000000", "0000000000000000", "acec93d9a7c03c98"},
        {"4f564b6579303031", "3132333435360000", "ad8c183208f800b8"},
        {"133457799bbcdff1", "0123456789abcdef", "d172a2135bdccb97"},
    };
    // Each frozen row is checked three ways: the model enciphers, the kit enciphers, and the kit
    // deciphers the cipher block back to the block.
    for (const auto& [key, block, cipher] : frozen) {
        EXPECT_EQ(toHex(model::crypt(fromHex(key), fromHex(block), false, model::kSavedPassword)), cipher);
        EXPECT_EQ(toHex(kit(fromHex(key), fromHex(block), 0)), cipher) << key;
        EXPECT_EQ(toHex(kit(fromHex(key), fromHex(cipher), 1)), block) << key;
    }
    std::mt19937 rng(4612);
    for (int i = 0; i < 200; ++i) {
        const Block key = randomBlock(rng), block = randomBlock(rng);
        ASSERT_EQ(kit(key, block, 0), model::crypt(key, block, false, model::kSavedPassword)) << toHex(key);
        ASSERT_EQ(kit(key, block, 7), model::crypt(key, block, true, model::kSavedPassword)) << toHex(key);
        ASSERT_EQ(kit(key, kit(key, block, 0), 1), block);
        // Every random case must differ from OpenSSL's DES, which shows that the saved-password
        // setting is not standard DES.
        ASSERT_NE(kit(key, block, 0), opensslDes(key, block)) << "not standard DES";
    }
}

// Two keys are set and only the second applies. The input and output share one buffer both ways.
TEST(DesTableCipherTest, WorksInPlaceWithTheLastKeySet) {
    const Block first = fromHex("0102030405060708"), second = fromHex("8877665544332211");
    Block buffer = fromHex("3132333435360000");
    const Block plain = buffer;
    desSetKey(first.data());
    desSetKey(second.data());
    desCryptBlock(buffer.data(), buffer.data(), 0);
    EXPECT_EQ(buffer, model::crypt(second, plain, false, model::kSavedPassword));
    desCryptBlock(buffer.data(), buffer.data(), 1);
    EXPECT_EQ(buffer, plain);
}
