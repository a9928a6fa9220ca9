/*
 * Answers the test-server question with a constant true wherever it is linked.
 */
#include "main/build_flavor.h"

namespace qb::main {
bool is_test_server_build() { return true; }
}  // namespace qb::main
