// A profile in a temporary folder with a stand-in for the data-protection store, for the native
// tests of the portable core (which has no system store). The stand-in's blobs start with
// "SEALED:" and hold the bytes inverted, so a test can tell sealed from clear text and hand in
// junk that refuses to open.
#pragma once

#include <string>

#include "base/error.h"
#include "base/utf8_path.h"
#include "profile/protect.h"
#include "scoped_env.h"
#include "support/test_support.h"

namespace qb::test {

inline constexpr std::string_view kFakeSealPrefix = "SEALED:";

inline SecretBytes fake_protect(std::span<const std::uint8_t> data, bool seal, bool machine) {
  SecretBytes out;
  if (seal) {
    const std::string prefix(kFakeSealPrefix);
    out.append(reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size());
    out.push_back(machine ? 'M' : 'U');
    for (std::uint8_t b : data) out.push_back(static_cast<std::uint8_t>(~b));
    return out;
  }
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  if (text.substr(0, kFakeSealPrefix.size()) != kFakeSealPrefix || text.size() < kFakeSealPrefix.size() + 1) {
    throw Error(qb::profile::kProtectedStoreError);
  }
  for (std::size_t i = kFakeSealPrefix.size() + 1; i < data.size(); ++i) out.push_back(static_cast<std::uint8_t>(~data[i]));
  return out;
}

// The fake seal of a text, as the wrapper would produce it.
inline std::string fake_sealed(std::string_view text) {
  const SecretBytes sealed = fake_protect({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, true, false);
  return std::string(reinterpret_cast<const char*>(sealed.data()), sealed.size());
}
// The clear text inside a fake seal.
inline std::string fake_opened(std::string_view blob) {
  const SecretBytes opened = fake_protect({reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()}, false, false);
  return std::string(reinterpret_cast<const char*>(opened.data()), opened.size());
}

// QBM_PROFILE_DIR pointing at a fresh folder, and the fake store installed, for one test.
class FakeProfile {
 public:
  FakeProfile() : env_("QBM_PROFILE_DIR", path_to_utf8(dir_.path())) { qb::profile::set_data_protector(fake_protect); }
  ~FakeProfile() { qb::profile::set_data_protector(nullptr); }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path file(std::string_view name) const { return dir_.path() / path_from_utf8(name); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace qb::test
