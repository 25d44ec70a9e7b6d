/*
 * Builds a two-level certificate chain for tests: a self-signed P-256 CA and a "localhost" server
 * certificate that the CA signs, both signed with SHA-256. The constructor generates both keys and
 * builds both certificates through NewCertificate. It keeps only PEM text of the CA certificate,
 * the server certificate and the server private key; every key and certificate object is freed
 * when the constructor returns. Each OpenSSL step goes through Check, so any failure surfaces as a
 * std::runtime_error naming the step.
 */
#include "testbed/TestCa.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace testbed {
namespace {

// Lets unique_ptr release an OpenSSL object through the free function given as the template
// argument, so each alias below frees its own type.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// Turns an OpenSSL status into an exception: a failed step "x" throws with the message "test CA: x
// failed".
void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

KeyPtr NewP256Key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "EC key generation");
    return key;
}

// A length of -1 makes OpenSSL measure the value up to its terminating NUL, and a location of -1
// appends the entry after any existing ones.
void SetCommonName(X509_NAME* name, const char* cn) {
    Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn),
                                     -1, -1, 0) == 1,
          "subject name");
}

// The context names the signer as issuer, so the authority key identifier is read from the
// signer's certificate. On failure the message is the extension's value text, e.g. "keyid:always
// failed".
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value));
    Check(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, value);
}

// issuer and issuerKey are null for the self-signed CA.
CertPtr NewCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey) {
    CertPtr cert(X509_new());
    Check(cert != nullptr && X509_set_version(cert.get(), X509_VERSION_3) == 1, "certificate");

    // A random serial keeps certificates of successive test beds apart in any cache.
    std::unique_ptr<BIGNUM, Deleter<BN_free>> serial(BN_new());
    Check(serial != nullptr && BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
              BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr,
          "serial number");

    // The validity runs from one hour before now to 24 hours after, so a client whose clock is
    // slightly behind still accepts the certificate.
    Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600) != nullptr,
          "validity");
    SetCommonName(X509_get_subject_name(cert.get()), commonName);
    // With no issuer the certificate signs itself, so its issuer name equals its own subject name.
    X509* signer = issuer ? issuer : cert.get();
    Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer name");
    // The public key must be in place before the subject key identifier "hash" is added below,
    // because that value is a hash of this key.
    Check(X509_set_pubkey(cert.get(), key) == 1, "public key");

    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // "keyid:always" takes the identifier from the signer's certificate. For the CA the signer is
    // this certificate, so the subject key identifier must already have been added on the line
    // above.
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (issuer) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    } else {
        // The CA certificate may sign certificates and revocation lists but is not marked for TLS
        // server use.
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }

    // The self-signed CA has no issuer key and signs with its own key.
    Check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

template <class Write>
std::string ToPem(Write write) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    Check(bio != nullptr && write(bio.get()) == 1, "PEM encoding");
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into the string
    // before the BIO is freed on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string CertPem(X509* cert) {
    return ToPem([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
}

}  // namespace

TestCa::TestCa() {
    const KeyPtr caKey = NewP256Key();
    // Passing null issuer and null issuer key makes NewCertificate produce the self-signed CA.
    const CertPtr ca = NewCertificate(caKey.get(), "OV test bed CA", nullptr, nullptr);
    const KeyPtr serverKey = NewP256Key();
    const CertPtr server = NewCertificate(serverKey.get(), "localhost", ca.get(), caKey.get());

    caCertPem_ = CertPem(ca.get());
    serverCertPem_ = CertPem(server.get());
    serverKeyPem_ = ToPem([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
}

void TestCa::WriteCaFile(const std::string& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << caCertPem_;
    out.close();
    // The stream is checked after close, so failures to open, write or flush all end in the
    // exception.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace testbed
