// The local date and clock as history entries carry them.
#pragma once

#include <string>

namespace qb::call {

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The system's local time now.
LocalTime local_time_now();

// "YYYY-MM-DD hh:mm:ss", every part after the year in two digits.
std::string format_local_time(const LocalTime& t);

}  // namespace qb::call
