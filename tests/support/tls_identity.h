#pragma once

#include <filesystem>
#include <memory>

#include <openssl/ssl.h>

#include "support/scratch_dir.h"

namespace corvelin::test {

// A self-signed certificate for "localhost" and 127.0.0.1, made at test time.
// Its PEM file doubles as the only trusted authority a client needs to accept it.
class tls_identity {
public:
    tls_identity();
    ~tls_identity();

    tls_identity(tls_identity const&) = delete;
    tls_identity& operator=(tls_identity const&) = delete;

    std::filesystem::path const& certificate_file() const noexcept { return certificate_file_; }

    // A server context presenting this certificate; the caller owns it.
    SSL_CTX* make_server_context() const;

private:
    scratch_dir folder_;
    std::filesystem::path certificate_file_;
    EVP_PKEY* key_ = nullptr;
    X509* certificate_ = nullptr;
};

}  // namespace corvelin::test
