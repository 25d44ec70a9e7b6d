#pragma once

#include <string>

namespace testbed {

// A throw-away certificate authority and the loopback server certificate it signs
// (127.0.0.1 and localhost, valid from an hour ago to a day from now). The client under
// test trusts the CA through the deployment file's CA bundle, so verification stays on.
class TestCa {
  public:
    TestCa();

    const std::string& CaCertPem() const { return caCertPem_; }
    const std::string& ServerCertPem() const { return serverCertPem_; }
    const std::string& ServerKeyPem() const { return serverKeyPem_; }

    void WriteCaFile(const std::string& path) const;

  private:
    std::string caCertPem_;
    std::string serverCertPem_;
    std::string serverKeyPem_;
};

}  // namespace testbed
