#include "profile/protect.h"

#include <atomic>
#include <cstdint>

#include "base/error.h"

namespace qb::profile {

// The system's data protection (platform file).
SecretBytes system_dpapi_transform(std::span<const std::uint8_t> data, bool seal, bool machine);

namespace {
std::atomic<DataProtector> g_protector{nullptr};
}  // namespace

void set_data_protector(DataProtector protector) { g_protector.store(protector); }

SecretBytes dpapi_transform(std::span<const std::uint8_t> data, bool seal, bool machine) {
  // The system's blob length is 32 bits.
  if (data.size() > UINT32_MAX) throw Error("보호할 데이터가 너무 큽니다 (4294967295바이트 초과).");
  if (DataProtector protector = g_protector.load()) return protector(data, seal, machine);
  return system_dpapi_transform(data, seal, machine);
}

}  // namespace qb::profile
