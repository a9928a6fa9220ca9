/*
 * Hashes through BCrypt in two ways. The one-shot functions give the whole input to a single call
 * on a provider handle that is opened on first use and shared from then on. Sha256 instead keeps a
 * hash object of its own between update() calls and replaces it in finish(); nothing locks that
 * object, so one instance must not be used by two threads at once.
 */
#include <windows.h>
#include <bcrypt.h>

#include <climits>

#include "base/crypto.h"
#include "base/error.h"

namespace qb {
namespace {

// NTSTATUS is signed and errors have the top bit set, so 0xC000000D is negative and fails, while 0
// and positive informational codes pass.
bool succeeded(NTSTATUS status) { return status >= 0; }

// Algorithm providers are opened once per process and kept: opening one is the expensive step,
// and the handles may be shared between threads.
BCRYPT_ALG_HANDLE open_provider(const wchar_t* algorithm, ULONG flags, std::string_view what) {
  BCRYPT_ALG_HANDLE h = nullptr;
  ensure(succeeded(BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, flags)), what);
  return h;
}

// The first call opens both handles, whichever is asked for; initialisation of function statics is
// thread-safe. The keyed one is needed wherever a secret is passed, as in HMAC and PBKDF2.
BCRYPT_ALG_HANDLE provider(bool hmac) {
  static BCRYPT_ALG_HANDLE plain = open_provider(BCRYPT_SHA256_ALGORITHM, 0, "BCryptOpenAlgorithmProvider(SHA256)");
  static BCRYPT_ALG_HANDLE keyed = open_provider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG,
                                                 "BCryptOpenAlgorithmProvider(SHA256, BCRYPT_ALG_HANDLE_HMAC_FLAG)");
  return hmac ? keyed : plain;
}

// Checks before narrowing to 32 bits; otherwise a size of 4294967297 would be passed on as 1.
ULONG length_of(std::size_t size, std::string_view what) {
  ensure(size <= ULONG_MAX, what);
  return static_cast<ULONG>(size);
}

// BCrypt takes non-const pointers for its inputs but does not write them.
PUCHAR input(std::span<const std::uint8_t> data) { return const_cast<PUCHAR>(data.data()); }

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    // The handle is null if creating the hash failed, in the constructor or in finish().
    if (hash) BCryptDestroyHash(hash);
  }
};

namespace {

BCRYPT_HASH_HANDLE new_hash() {
  BCRYPT_HASH_HANDLE h = nullptr;
  // With no object buffer given, BCrypt allocates the memory itself and BCryptDestroyHash releases
  // it.
  ensure(succeeded(BCryptCreateHash(provider(false), &h, nullptr, 0, nullptr, 0, 0)), "BCryptCreateHash(SHA256)");
  return h;
}

// One-shot hash of `data` with `algorithm`, whose digest size is the array's.
template <std::size_t N>
std::array<std::uint8_t, N> hash(BCRYPT_ALG_HANDLE algorithm, std::span<const std::uint8_t> data, std::string_view what) {
  std::array<std::uint8_t, N> out{};
  // BCrypt refuses an output length that differs from the algorithm's digest size, so a wrong N
  // fails here.
  ensure(succeeded(BCryptHash(algorithm, nullptr, 0, input(data), length_of(data.size(), "data.size() <= ULONG_MAX"),
                              out.data(), out.size())),
         what);
  return out;
}

}  // namespace

Sha1Digest sha1(std::span<const std::uint8_t> data) {
  // Opened apart from the SHA-256 handles, so only a process that calls sha1() pays for it.
  static BCRYPT_ALG_HANDLE algorithm = open_provider(BCRYPT_SHA1_ALGORITHM, 0, "BCryptOpenAlgorithmProvider(SHA1)");
  return hash<20>(algorithm, data, "BCryptHash(SHA1)");
}

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  return hash<32>(provider(false), data, "BCryptHash(SHA256)");
}

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
  Sha256Digest out{};
  // BCrypt refuses a null secret pointer even for an empty key, which HMAC allows.
  static std::uint8_t empty_key = 0;
  PUCHAR key_data = key.empty() ? &empty_key : input(key);
  ensure(succeeded(BCryptHash(provider(true), key_data, length_of(key.size(), "key.size() <= ULONG_MAX"),
                              input(message), length_of(message.size(), "message.size() <= ULONG_MAX"), out.data(),
                              out.size())),
         "BCryptHash(HMAC-SHA256)");
  return out;
}

void pbkdf2_hmac_sha256(std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                        std::uint32_t iterations, std::span<std::uint8_t> out) {
  ensure(iterations >= 1, "iterations >= 1");
  static std::uint8_t empty = 0;
  PUCHAR pass = password.empty() ? &empty : input(password);
  PUCHAR salt_data = salt.empty() ? &empty : input(salt);
  // The pseudo-random function is taken from the provider, hence the keyed handle; the size of
  // `out` decides how much key is derived.
  ensure(succeeded(BCryptDeriveKeyPBKDF2(provider(true), pass, length_of(password.size(), "password.size() <= ULONG_MAX"),
                                         salt_data, length_of(salt.size(), "salt.size() <= ULONG_MAX"), iterations,
                                         out.data(), length_of(out.size(), "out.size() <= ULONG_MAX"), 0)),
         "BCryptDeriveKeyPBKDF2(HMAC-SHA256)");
}

Sha256::Sha256() : state_(std::make_unique<State>()) { state_->hash = new_hash(); }

// Defaulted where State is complete, as unique_ptr requires. A moved-from object has a null state_
// and cannot be updated or finished.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> data) {
  // BCryptHashData takes 32-bit lengths; larger pieces go in slices.
  while (!data.empty()) {
    // A slice is at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5. Empty input makes no call.
    const std::size_t piece = data.size() < 0x40000000u ? data.size() : 0x40000000u;
    ensure(succeeded(BCryptHashData(state_->hash, input(data.first(piece)), static_cast<ULONG>(piece), 0)),
           "BCryptHashData(SHA256)");
    data = data.subspan(piece);
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest out{};
  ensure(succeeded(BCryptFinishHash(state_->hash, out.data(), out.size(), 0)), "BCryptFinishHash(SHA256)");
  BCryptDestroyHash(state_->hash);
  // A finished hash object cannot be used again, so a new one is made. The handle is cleared first
  // so that, if new_hash() throws, the destructor does not destroy the old one twice.
  state_->hash = nullptr;
  state_->hash = new_hash();
  return out;
}

}  // namespace qb
