/*
 * Fills a LocalTime from GetLocalTime, whose year and month need no offset.
 */
#include <windows.h>

#include "call/local_time.h"

namespace qb::call {

LocalTime local_time_now() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

}  // namespace qb::call
