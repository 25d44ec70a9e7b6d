/*
 * Checks that APIWrapper's channel is the text deciphered from a blob handed out by a decoder
 * library, and empty otherwise. Encipher builds each blob with OpenSSL calls. SetBlob loads the
 * library named by DECODER_WITH_GET and plants the blob through its setBlobForTesting export. Each
 * case must call SetBlob before a fresh APIWrapper, pointed at that case's library path, runs
 * loadChannel.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>
#include <vector>

#include "core/APIWrapper.h"

namespace {

// The blob as the maker enciphers it, made with OpenSSL directly rather than our kit:
// AES-128-CBC, PKCS#7, key and vector both the MD5 of the key text.
std::vector<unsigned char> Encipher(const std::string& plain, const std::string& keyText) {
    // The 16-byte MD5 of the key text serves as both the AES-128 key and the IV.
    unsigned char digest[16];
    unsigned int digestLength = 0;
    EVP_Digest(keyText.data(), keyText.size(), digest, &digestLength, EVP_md5(), nullptr);
    // PKCS#7 adds 1 to 16 bytes, so one spare block always fits the output.
    std::vector<unsigned char> out(plain.size() + 16);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0, last = 0;
    EVP_EncryptInit_ex(context, EVP_aes_128_cbc(), nullptr, digest, digest);
    EVP_EncryptUpdate(context, out.data(), &written, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(context, out.data() + written, &last);
    EVP_CIPHER_CTX_free(context);
    // Trims to the bytes actually produced: for the 13-byte "ov-channel-42", EncryptUpdate holds
    // back the partial block (written 0) and EncryptFinal pads and emits it (last 16), giving 16.
    out.resize(static_cast<size_t>(written + last));
    return out;
}

void SetBlob(const std::vector<unsigned char>* blob) {
    void* library = dlopen(DECODER_WITH_GET, RTLD_NOW | RTLD_LOCAL);
    // A failed fatal assertion returns only from SetBlob, not from the test, so the loop goes on
    // to the next case.
    ASSERT_NE(library, nullptr) << dlerror();
    using Set = void (*)(const unsigned char*, uint32_t);
    const auto set = reinterpret_cast<Set>(dlsym(library, "setBlobForTesting"));
    ASSERT_NE(set, nullptr);
    // Left loaded: closing it would drop the blob before the wrapper opens it again.
    set(blob ? blob->data() : nullptr, blob ? static_cast<uint32_t>(blob->size()) : 0);
}

struct ChannelCase {
    const char* name;
    const char* library;
    std::function<std::vector<unsigned char>()> blob;  // null: the library hands out none
    std::string channel;
};

TEST(DecoderChannelTest, TheChannelIsTheDecipheredBlobOrStaysEmpty) {
    const std::string right = "QmeLt8";
    const ChannelCase cases[] = {
        {"a blob of the channel", DECODER_WITH_GET, [&] { return Encipher("ov-channel-42", right); }, "ov-channel-42"},
        {"another key's blob", DECODER_WITH_GET, [] { return Encipher("ov-channel-42", "other"); }, ""},
        {"a cut blob", DECODER_WITH_GET,
         [&] {
             auto blob = Encipher("ov-channel-42", right);
             // Dropping the last byte leaves 15 bytes, no whole AES block, so deciphering must
             // fail.
             blob.pop_back();
             return blob;
         },
         ""},
        {"a one-byte blob", DECODER_WITH_GET, [] { return std::vector<unsigned char>(1); }, ""},
        {"no blob", DECODER_WITH_GET, nullptr, ""},
        {"no export", DECODER_WITHOUT_GET, nullptr, ""},
        {"no library", "/nonexistent/libovpc_xdsn.so", nullptr, ""},
        {"no library path", "", nullptr, ""},
    };
    for (const ChannelCase& c : cases) {
        std::vector<unsigned char> blob;
        // The blob lives in the loop body, so the pointer SetBlob gets stays valid until this
        // iteration's loadChannel has run.
        if (c.blob) blob = c.blob();
        SetBlob(c.blob ? &blob : nullptr);
        // A new wrapper per case keeps one case's channel from carrying into the next.
        APIWrapper wrapper;
        wrapper.setDecoderLibraryForTesting(c.library);
        wrapper.loadChannel();
        EXPECT_EQ(wrapper.channel(), c.channel) << c.name;
    }
}

}  // namespace
