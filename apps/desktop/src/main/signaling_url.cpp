/*
 * Reads QBM_SERVER only in a test-server build; any other build passes nullopt, whatever the
 * environment holds.
 */
#include "main/signaling_url.h"

#include "base/environment.h"
#include "main/build_flavor.h"

namespace qb::main {

std::string builtin_signaling_url() {
  const bool test_server = is_test_server_build();
  return builtin_signaling_url_for(test_server, test_server ? environment_variable("QBM_SERVER") : std::nullopt);
}

}  // namespace qb::main
