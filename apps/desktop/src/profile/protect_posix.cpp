// The native build has no data-protection store: sealing and opening both fail.

#include "base/error.h"
#include "profile/protect.h"

namespace qb::profile {

SecretBytes system_dpapi_transform(std::span<const std::uint8_t>, bool, bool) { throw Error(kProtectedStoreError); }

}  // namespace qb::profile
