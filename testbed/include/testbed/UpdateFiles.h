#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testbed/TestCa.h"

namespace testbed {

// The maker's update signing key: a fresh Ed25519 pair per instance. The deployment file gets
// its public half; files get a detached signature, "<file>.sig" beside them.
class UpdateSigner {
  public:
    UpdateSigner();
    ~UpdateSigner();
    UpdateSigner(const UpdateSigner&) = delete;
    UpdateSigner& operator=(const UpdateSigner&) = delete;

    // Base64 of the 32 raw bytes of the public key.
    std::string PublicKeyBase64() const;
    // The 64-byte signature of the bytes.
    std::string Sign(const std::string& bytes) const;
    // Writes the file and its signature (executable when asked).
    void WriteSigned(const std::string& path, const std::string& bytes, bool executable = false) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The update's download host: HTTPS on 127.0.0.1 with the test CA, serving the files it is
// given by path ("/ovpc_update.exe") and recording the paths asked for.
class UpdateFiles {
  public:
    explicit UpdateFiles(const TestCa& ca);
    ~UpdateFiles();
    UpdateFiles(const UpdateFiles&) = delete;
    UpdateFiles& operator=(const UpdateFiles&) = delete;

    // "https://127.0.0.1:PORT".
    std::string Base() const;
    void Serve(const std::string& path, std::string bytes);
    std::vector<std::string> Requested() const;
    // While held, a request is recorded but answered only once the hold is lifted.
    void Hold(bool held);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads a whole file; empty when it cannot be read.
std::string FileContent(const std::string& path);

}  // namespace testbed
