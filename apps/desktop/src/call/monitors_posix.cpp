#include "base/error.h"
#include "call/monitors.h"

namespace qb::call {

// Outside Windows there is no desktop to enumerate; only the fixture list exists.
std::vector<Monitor> enumerate_system_monitors() { throw Error(std::string(kMonitorListError)); }

}  // namespace qb::call
