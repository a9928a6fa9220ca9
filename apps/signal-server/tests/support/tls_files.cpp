/*
 * Makes a short-lived, self-signed P-256 certificate for the loopback address and writes it and
 * its key as PEM files. Owning pointers hold the OpenSSL objects, so when a check throws, those
 * made so far are freed.
 */
#include "support/tls_files.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace qb::signal::test {

namespace {

template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making the test certificate failed at ") + what);
}

// Owned needs a function returning void, which fclose is not.
void close_file(FILE* f) { std::fclose(f); }

void write_pem(const std::filesystem::path& path, const std::function<int(FILE*)>& write) {
  Owned<FILE, close_file> file(std::fopen(path.c_str(), "wb"));
  check(file != nullptr, "fopen");
  check(write(file.get()) == 1, "PEM write");
}

}  // namespace

CertFiles make_self_signed(const std::filesystem::path& dir) {
  Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  Owned<X509, X509_free> cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from an hour ago, which tolerates small clock differences, until 24 hours from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  check(X509_set_pubkey(cert.get(), key.get()) == 1, "set_pubkey");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  // OpenSSL matches an IP address against this extension, not the common name.
  Owned<X509_EXTENSION, X509_EXTENSION_free> san(
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"));
  check(san != nullptr, "subjectAltName");
  X509_add_ext(cert.get(), san.get(), -1);
  // Signing comes last because the signature covers all fields. It returns the signature's length,
  // hence the test for more than zero.
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

  CertFiles files{dir / "cert.pem", dir / "key.pem"};
  write_pem(files.cert, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
  write_pem(files.key, [&](FILE* f) {
    // With no cipher given, the key is written unencrypted.
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return files;
}

}  // namespace qb::signal::test
