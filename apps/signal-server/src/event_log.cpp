/*
 * Builds one text line per event and sends it to the log file, to standard error, or to both. The
 * whole line is assembled from time, event name and fields before the mutex is taken, so the lock
 * covers just the output and lines from different threads do not mix. Field values pass through
 * append_value, while event names and keys are copied unchanged and must be plain words.
 */
#include "event_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <stdexcept>

namespace qb::signal {

namespace {

std::string timestamp() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

void append_value(std::string& line, std::string_view value) {
  // An empty value counts as not plain, so it shows as key="" instead of a bare "key=". With
  // quoting, the value a"b c becomes "a\"b c".
  bool plain = !value.empty();
  for (char c : value) {
    if (c == ' ' || c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) plain = false;
  }
  if (plain) {
    line += value;
    return;
  }
  line += '"';
  for (char c : value) {
    if (c == '"' || c == '\\') {
      line += '\\';
      line += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      line += ' ';  // a name with a line break must not forge a second log line
    } else {
      line += c;
    }
  }
  line += '"';
}

}  // namespace

EventLog::EventLog(std::optional<std::filesystem::path> file, bool to_stderr) : to_stderr_(to_stderr) {
  if (file) {
    file_.open(*file, std::ios::app | std::ios::binary);
    if (!file_) throw std::runtime_error("cannot open the log file " + file->string());
  }
}

void EventLog::write(std::string_view event, std::initializer_list<Field> fields) {
  std::string line = timestamp();
  line += ' ';
  line += event;
  for (const auto& [key, value] : fields) {
    line += ' ';
    line += key;
    line += '=';
    append_value(line, value);
  }
  line += '\n';
  std::lock_guard lock(mutex_);
  if (file_.is_open()) {
    file_ << line;
    // Flushed for each event, so a line does not linger in the stream's buffer if the process
    // dies.
    file_.flush();
  }
  if (to_stderr_) std::cerr << line << std::flush;
}

}  // namespace qb::signal
