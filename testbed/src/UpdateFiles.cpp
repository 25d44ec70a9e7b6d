/*
 * Supplies the signed files that an update test needs. UpdateSigner holds a fresh Ed25519 key,
 * signs byte strings with it, writes files next to a ".sig" file, and gives its public key in
 * base64 for the client to verify with. UpdateFiles runs a one-listener HTTPS server that answers
 * GET requests with bytes registered through Serve, records every requested path, and can hold all
 * replies until released. The request handler and the test thread share the file map, the request
 * list and the hold flag under one mutex.
 */
#include "testbed/UpdateFiles.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "HttpServer.h"

namespace testbed {

struct UpdateSigner::Impl {
    EVP_PKEY* key = nullptr;
};

UpdateSigner::UpdateSigner() : impl_(std::make_unique<Impl>()) {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!context || EVP_PKEY_keygen_init(context) != 1 || EVP_PKEY_keygen(context, &impl_->key) != 1) {
        EVP_PKEY_CTX_free(context);
        throw std::runtime_error("no Ed25519 key");
    }
    EVP_PKEY_CTX_free(context);
}

UpdateSigner::~UpdateSigner() { EVP_PKEY_free(impl_->key); }

std::string UpdateSigner::PublicKeyBase64() const {
    // An Ed25519 public key is 32 bytes. Its base64 form is 44 characters (11 groups of 4), which
    // fits the 64-byte buffer together with the NUL that EVP_EncodeBlock writes.
    unsigned char raw[32];
    size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(impl_->key, raw, &size);
    unsigned char text[64] = {};
    const int length = EVP_EncodeBlock(text, raw, static_cast<int>(size));
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

std::string UpdateSigner::Sign(const std::string& bytes) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // An Ed25519 signature is always 64 bytes.
    unsigned char signature[64];
    size_t size = sizeof signature;
    // Ed25519 signs the message in a single pass with no separate digest, so the digest argument
    // to init is null and one EVP_DigestSign call covers all the bytes.
    const bool signedOk = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, impl_->key) == 1 &&
                          EVP_DigestSign(context, signature, &size,
                                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    EVP_MD_CTX_free(context);
    if (!signedOk) throw std::runtime_error("Ed25519 signing failed");
    return std::string(reinterpret_cast<const char*>(signature), size);
}

void UpdateSigner::WriteSigned(const std::string& path, const std::string& bytes, bool executable) const {
    // The signature is stored as 64 raw bytes in a file with ".sig" added to the path. Both files
    // are overwritten if they exist.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    std::ofstream(path + ".sig", std::ios::binary | std::ios::trunc) << Sign(bytes);
    if (executable) chmod(path.c_str(), 0755);
}

struct UpdateFiles::Impl {
    // The handler ignores its second argument and hands every request to Answer.
    explicit Impl(const TestCa& ca)
        : server(ca, [this](RecordedRequest& request, bool) { return Answer(request); }) {}

    ScriptedReply Answer(const RecordedRequest& request) {
        std::unique_lock<std::mutex> lock(mutex);
        // The path is recorded before the wait, so Requested already lists a request while Hold
        // keeps it waiting.
        requested.push_back(request.path);
        released.wait(lock, [this] { return !held; });
        const auto found = files.find(request.path);
        // Only a GET for a path registered through Serve returns its bytes; any other method or
        // path gets 404.
        if (request.method != "GET" || found == files.end()) return ScriptedReply::Raw(404, "text/plain", "not found");
        return ScriptedReply::Raw(200, "application/octet-stream", found->second);
    }

    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    std::map<std::string, std::string> files;
    std::vector<std::string> requested;
    // The server is declared after the fields its handler uses. It is therefore built after them
    // and destroyed before them.
    HttpServer server;
    uint16_t port = 0;
};

UpdateFiles::UpdateFiles(const TestCa& ca) : impl_(std::make_unique<Impl>(ca)) {
    // Listen picks the port, and Base builds the https URL from it.
    impl_->port = impl_->server.Listen("updateFiles", true);
    impl_->server.Start(1);
}

UpdateFiles::~UpdateFiles() {
    // Held requests are released before Stop, so handler threads waiting in Answer can return and
    // the server can shut down.
    Hold(false);
    impl_->server.Stop();
}

void UpdateFiles::Hold(bool held) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->held = held;
    }
    impl_->released.notify_all();
}

std::string UpdateFiles::Base() const { return "https://127.0.0.1:" + std::to_string(impl_->port); }

void UpdateFiles::Serve(const std::string& path, std::string bytes) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Serving a path again replaces its earlier bytes.
    impl_->files[path] = std::move(bytes);
}

std::vector<std::string> UpdateFiles::Requested() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requested;
}

// A missing or unreadable file yields an empty string; UpdateStage treats that as "not found".
std::string FileContent(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace testbed
