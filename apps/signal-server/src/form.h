// application/x-www-form-urlencoded text: login and logout bodies and the query of a request.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::signal {

class Form {
 public:
  // Decodes `text` ("a=1&b=x+y%21"); nullopt when a percent escape is malformed or a decoded
  // name or value is not valid UTF-8.
  static std::optional<Form> parse(std::string_view text);

  // The value of the only field called `name`; nullopt when it is absent or given twice.
  std::optional<std::string> get(std::string_view name) const;
  // The value, or `fallback` when the field is absent or repeated.
  std::string value_or(std::string_view name, std::string_view fallback) const;

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

  // Overwrites every decoded name and value with zeros (the form held a password).
  void wipe();

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Splits a request target into its path and its query (the text after "?", empty without one).
std::pair<std::string_view, std::string_view> split_target(std::string_view target);

// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace qb::signal
