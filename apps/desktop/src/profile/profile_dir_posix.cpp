// The native build has no installed host.

namespace qb::profile {

bool running_as_installed_host() { return false; }

}  // namespace qb::profile
