/*
 * Generates a P-256 key and a self-signed CA certificate for localhost and 127.0.0.1. The
 * certificate is valid from an hour before now to a day after. It is written as PEM into its own
 * scratch folder, and server contexts presenting it are built on demand. Each failed step throws
 * runtime_error with a "tls_identity: " prefix.
 */
#include "support/tls_identity.h"

#include <cstdio>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace corvelin::test {
namespace {

void require(bool condition, char const* what) {
    if (!condition) {
        throw std::runtime_error(std::string("tls_identity: ") + what);
    }
}

void add_extension(X509* certificate, int nid, char const* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are both this certificate, as it signs itself.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    // The value is parsed in OpenSSL's configuration syntax, such as "critical,CA:TRUE".
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    // X509_add_ext stores its own copy, so the local extension is freed.
    X509_EXTENSION_free(extension);
}

}  // namespace

tls_identity::tls_identity() {
    key_ = EVP_EC_gen("P-256");
    require(key_ != nullptr, "key generation");

    certificate_ = X509_new();
    require(certificate_ != nullptr, "certificate allocation");
    // The value 2 means X.509 version 3, which extensions require.
    X509_set_version(certificate_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate_), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate_), 24 * 3600);
    X509_set_pubkey(certificate_, key_);
    X509_NAME* name = X509_get_subject_name(certificate_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<unsigned char const*>("localhost"), -1, -1, 0);
    // Issuer equal to subject, together with CA:TRUE, lets the PEM file serve as its own trust
    // anchor.
    X509_set_issuer_name(certificate_, name);
    add_extension(certificate_, NID_basic_constraints, "critical,CA:TRUE");
    // Both the name and the loopback address are listed, so a client verifies the certificate
    // whichever one it connects to.
    add_extension(certificate_, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    require(X509_sign(certificate_, key_, EVP_sha256()) > 0, "signing");

    certificate_file_ = folder_.path() / "loopback-ca.pem";
    std::FILE* file = std::fopen(certificate_file_.c_str(), "w");
    require(file != nullptr, "certificate file");
    int const written = PEM_write_X509(file, certificate_);
    // The file is closed before the write is checked, so it is closed on failure too.
    std::fclose(file);
    require(written == 1, "certificate write");
}

tls_identity::~tls_identity() {
    X509_free(certificate_);
    EVP_PKEY_free(key_);
}

SSL_CTX* tls_identity::make_server_context() const {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    require(context != nullptr, "context");
    // Both calls take their own references to the certificate and key. The returned context owns
    // these, and the caller frees it with SSL_CTX_free.
    require(SSL_CTX_use_certificate(context, certificate_) == 1 && SSL_CTX_use_PrivateKey(context, key_) == 1,
            "context identity");
    return context;
}

}  // namespace corvelin::test
