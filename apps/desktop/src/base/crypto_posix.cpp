// The native build's primitives (the Windows build uses crypto_win.cpp).

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>

#include "base/crypto.h"
#include "base/error.h"

namespace qb {

// Owns the context. EVP_MD_CTX_free accepts null, so a State whose context was never allocated can
// still be destroyed.
struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

namespace {

// Puts a new or a finished context at the beginning of an empty SHA-256 message; the constructor
// and finish() both rely on it.
void start(EVP_MD_CTX* ctx) {
  ensure(EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1, "EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1");
}

// One-shot digest of `data` with `md`, whose size is the array's.
template <std::size_t N>
std::array<std::uint8_t, N> digest(std::span<const std::uint8_t> data, const EVP_MD* md) {
  // N must be the digest size of `md` (20 for SHA-1, 32 for SHA-256), since EVP_Digest writes the
  // whole digest before `len` can be compared.
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  ensure(EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) == 1 && len == out.size(),
         "EVP_Digest(data, out, md) == 1");
  return out;
}

}  // namespace

Sha1Digest sha1(std::span<const std::uint8_t> data) { return digest<20>(data, EVP_sha1()); }

Sha256Digest sha256(std::span<const std::uint8_t> data) { return digest<32>(data, EVP_sha256()); }

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  Sha256Digest out{};
  unsigned int len = 0;
  // HMAC takes the key length as an int, so the size is checked before the cast below can turn it
  // negative.
  ensure(key.size() <= INT_MAX, "key.size() <= INT_MAX");
  // An empty key is legal in HMAC; OpenSSL wants a non-null pointer for it.
  static const std::uint8_t kEmpty = 0;
  const std::uint8_t* key_data = key.empty() ? &kEmpty : key.data();
  ensure(HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()), message.data(), message.size(), out.data(),
              &len) != nullptr && len == out.size(),
         "HMAC(EVP_sha256(), key, message) != nullptr");
  return out;
}

void pbkdf2_hmac_sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                        std::uint32_t iterations, std::span<std::uint8_t> out) {
  // The count is passed on as an int: 0 and anything above 2147483647 are refused.
  ensure(iterations >= 1 && iterations <= INT_MAX, "iterations >= 1 && iterations <= INT_MAX");
  ensure(password.size() <= INT_MAX && salt.size() <= INT_MAX && out.size() <= INT_MAX,
         "password.size() <= INT_MAX && salt.size() <= INT_MAX && out.size() <= INT_MAX");
  // An empty span may carry a null pointer, so an empty password or salt points at this byte
  // instead, with length 0.
  static const std::uint8_t kEmpty = 0;
  const auto* pass = reinterpret_cast<const char*>(password.empty() ? &kEmpty : password.data());
  const auto* salt_data = salt.empty() ? &kEmpty : salt.data();
  ensure(PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt_data, static_cast<int>(salt.size()),
                           static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out.size()), out.data()) == 1,
         "PKCS5_PBKDF2_HMAC(password, salt, iterations, EVP_sha256()) == 1");
}

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  ensure(state_->ctx != nullptr, "EVP_MD_CTX_new() != nullptr");
  start(state_->ctx);
}

// Defaulted here because unique_ptr can only delete State where it is complete. A moved-from
// object has no State, so it must be assigned to before update() or finish() is called on it.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
  ensure(EVP_DigestUpdate(state_->ctx, data.data(), data.size()) == 1, "EVP_DigestUpdate(ctx, data) == 1");
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  unsigned int len = 0;
  ensure(EVP_DigestFinal_ex(state_->ctx, out.data(), &len) == 1 && len == out.size(),
         "EVP_DigestFinal_ex(ctx, out) == 1");
  // A finalised context takes no more data until it is initialised again; the same allocation is
  // reused.
  start(state_->ctx);
  return out;
}

}  // namespace qb
