#include "base/error.h"
#include "screen/monitors.h"

namespace qb::screen {

// Outside Windows there is no desktop to enumerate; only the fixture list exists.
std::vector<Monitor> enumerate_system_monitors() { throw Error(std::string(kMonitorListError)); }

}  // namespace qb::screen
