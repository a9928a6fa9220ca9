// A self-signed certificate for 127.0.0.1, made with OpenSSL when a test needs one.
#pragma once

#include <filesystem>

namespace qb::signal::test {

struct CertFiles {
  std::filesystem::path cert;
  std::filesystem::path key;
};

// Writes cert.pem and key.pem (EC P-256, SAN IP:127.0.0.1 and DNS:localhost) into `dir`.
CertFiles make_self_signed(const std::filesystem::path& dir);

}  // namespace qb::signal::test
