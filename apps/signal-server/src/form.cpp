/*
 * Turns URL-encoded text into an ordered list of decoded name and value pairs and looks them up by
 * name. Form::parse cuts the text at "&" and the first "=", then decodes each half on its own, so
 * an escaped separator stays part of the data. One bad half rejects the whole form. The form owns
 * its decoded copies, so wiping it leaves the caller's text and values returned earlier by get
 * untouched.
 */
#include "form.h"

#include <cstdint>

#include "crypto.h"

namespace qb::signal {

namespace {

std::optional<std::string> decode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2 and fails at i = 0, while "%41" has
      // size 3 and gives "A".
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_digit_value(text[i + 1]);
      int lo = hex_digit_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi << 4 | lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Checked on the decoded bytes, since one character may be spread over several escapes, as in
  // "%C3%A9".
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts with cp = 3 and gives 3 << 6 | 0x29 =
      // 0xE9.
      cp = cp << 6 | (cc & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) {
      return false;
    }
    i += len;
  }
  return true;
}

std::optional<Form> Form::parse(std::string_view text) {
  Form form;
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    // The rest is emptied after the last pair, which ends the loop; stray separators as in
    // "a=1&&b=2" are skipped below.
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    // Without "=" the whole pair is the name and the value is empty; later "=" signs belong to the
    // value.
    auto name = decode_component(pair.substr(0, eq));
    auto value = decode_component(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    form.fields_.emplace_back(std::move(*name), std::move(*value));
  }
  return form;
}

std::optional<std::string> Form::get(std::string_view name) const {
  const std::string* found = nullptr;
  for (const auto& [key, value] : fields_) {
    if (key == name) {
      // A repeated name gives no value even when both values are equal, so no caller depends on
      // which one would win.
      if (found) return std::nullopt;
      found = &value;
    }
  }
  if (!found) return std::nullopt;
  return *found;
}

std::string Form::value_or(std::string_view name, std::string_view fallback) const {
  auto value = get(name);
  return value ? *value : std::string(fallback);
}

void Form::wipe() {
  for (auto& [key, value] : fields_) {
    qb::signal::wipe(key);
    qb::signal::wipe(value);
  }
  fields_.clear();
}

std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
  std::size_t q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

}  // namespace qb::signal
