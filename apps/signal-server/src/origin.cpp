#include "origin.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qb::signal {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::uint16_t default_port(std::string_view scheme) {
  return scheme == "wss" || scheme == "https" ? 443 : 80;
}

[[noreturn]] void refuse(std::string_view text, std::string_view why) {
  throw std::invalid_argument("public_origin \"" + std::string(text) + "\": " + std::string(why));
}

}  // namespace

std::string PublicOrigin::text() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

PublicOrigin parse_public_origin(std::string_view text) {
  PublicOrigin origin;
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) refuse(text, "needs ws:// or wss://");
  origin.scheme = lower(text.substr(0, sep));
  if (origin.scheme != "ws" && origin.scheme != "wss") refuse(text, "the scheme must be ws or wss");
  std::string_view rest = text.substr(sep + 3);
  std::size_t path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view tail = path_at == std::string_view::npos ? std::string_view{} : rest.substr(path_at);
  // Slashes alone may follow the authority: "host//" passes, while "host/a" and "host/?x" are
  // refused.
  if (tail.find_first_not_of('/') != std::string_view::npos) refuse(text, "no path, query or fragment allowed");
  if (authority.find('@') != std::string_view::npos) refuse(text, "no user name allowed");

  std::string_view host;
  std::string_view port_text;
  // Colons inside an IPv6 literal don't separate a port, so the closing bracket is located first:
  // "[::1]:8443" gives host "[::1]" and port text "8443".
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) refuse(text, "unclosed IPv6 literal");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') refuse(text, "bad port");
      port_text = after.substr(1);
    }
  } else {
    std::size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (host.empty()) refuse(text, "no host");
  for (char c : host) {
    if (std::isspace(static_cast<unsigned char>(c))) refuse(text, "blank in the host");
  }
  origin.host = lower(host);
  // Empty port text can also mean there was no colon; the trailing-colon test makes "host:" an
  // error instead of a default port.
  if (!port_text.empty() || authority.back() == ':') {
    // Five characters at most keep stoul from overflowing, and the digit test rules out the signs
    // and leading blanks it would accept.
    if (port_text.empty() || port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(), [](unsigned char c) { return std::isdigit(c); })) {
      refuse(text, "bad port");
    }
    unsigned long value = std::stoul(std::string(port_text));
    if (value == 0 || value > 65535) refuse(text, "bad port");
    if (value != default_port(origin.scheme)) origin.port = static_cast<std::uint16_t>(value);
  }
  return origin;
}

std::string login_origin(const PublicOrigin& origin) {
  std::string scheme = origin.scheme == "wss" ? "https" : "http";
  // ws with port 443 becomes http with an explicit 443; an absent port resolves to 80 and is left
  // out again.
  std::uint16_t port = origin.port.value_or(default_port(origin.scheme));
  std::string out = scheme + "://" + origin.host;
  if (port != default_port(scheme)) out += ":" + std::to_string(port);
  return out;
}

}  // namespace qb::signal
