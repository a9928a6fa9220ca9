// One line per connection event, to standard error and/or a file. Callers pass only
// non-secret fields: ids, roles, PC IDs, addresses, e-mail addresses, codes of closing.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qb::signal {

class EventLog {
 public:
  using Field = std::pair<std::string_view, std::string_view>;

  // Opens `file` for appending when given; throws std::runtime_error when it cannot.
  EventLog(std::optional<std::filesystem::path> file, bool to_stderr);

  // Writes "<UTC time> <event> key=value ...", values quoted when they hold blanks or quotes.
  void write(std::string_view event, std::initializer_list<Field> fields);

 private:
  std::mutex mutex_;
  std::ofstream file_;
  bool to_stderr_;
};

}  // namespace qb::signal
