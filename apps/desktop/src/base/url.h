// Absolute URLs as the URL Standard's basic URL parser reads them (no base URL), with the
// serialisations, setters and form encoding that the signaling address, the connect flow and the
// login need.
//
// Host names: percent-decoded, then ASCII lower-cased when they are plain ASCII; a name with
// other characters (or an "xn--" label) goes through a subset of the IDNA mapping before each
// non-ASCII label is written in punycode with the "xn--" prefix. The subset:
//   - mapped: upper-case letters of ASCII, Latin-1, Latin Extended-A, basic Greek and Cyrillic to
//     lower case; full-width ASCII forms (U+FF01-U+FF5E) to ASCII; the ideographic and half-width
//     full stops to "."; no-break and other typographic spaces to a blank (which is then refused);
//   - deleted: soft hyphen, combining grapheme joiner, zero-width space, word joiners, variation
//     selectors and the byte-order mark;
//   - refused ("invalid domain"): C1 controls, U+FFFD (left by bytes that are not UTF-8),
//     private-use code points, non-characters, the zero-width joiners U+200C/U+200D, direction
//     controls, line and paragraph separators, U+1680; an "xn--" label that is not valid punycode,
//     decodes to nothing or to ASCII only, or decodes to characters that the mapping would change;
//   - not done: Unicode normalisation (NFC), case mapping beyond the scripts above, the
//     bidirectional and joiner context rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/secret.h"

namespace qb {

// Name-value pairs for an application/x-www-form-urlencoded text, in order.
using FormFields = std::vector<std::pair<std::string, std::string>>;

class Url {
 public:
  enum class HostKind {
    none,    // no host at all ("mailto:a@b", "foo:/x")
    empty,   // the empty host ("file:///x", "foo:///x")
    domain,  // an ASCII domain name (punycode for non-ASCII labels)
    ipv4,    // dotted-decimal serialisation
    ipv6,    // canonical form in brackets, "[::1]"
    opaque,  // the host of a non-special URL, percent-encoded as written
  };

  // Parses `input` (UTF-8; bytes that are not UTF-8 count as U+FFFD) as an absolute URL.
  // Throws Error whose message names the failure: "missing scheme", "empty host",
  // "invalid port", "port out of range", "invalid IPv4 address", "invalid IPv6 address",
  // "invalid domain", "forbidden character in domain", "forbidden character in host".
  static Url parse(std::string_view input);

  // Lower-case scheme without the ":".
  const std::string& scheme() const noexcept { return scheme_; }
  // http, https, ws, wss, ftp and file.
  bool is_special() const noexcept;

  // Percent-encoded user name and password; empty when absent.
  const std::string& username() const noexcept { return username_; }
  const std::string& password() const noexcept { return password_; }
  bool has_credentials() const noexcept { return !username_.empty() || !password_.empty(); }

  bool has_host() const noexcept { return host_kind_ != HostKind::none; }
  HostKind host_kind() const noexcept { return host_kind_; }
  // The serialised host ("example.com", "127.0.0.1", "[::1]"); empty without a host.
  const std::string& host() const noexcept { return host_; }

  // The port when the address gives one other than the scheme's default.
  std::optional<std::uint16_t> port() const noexcept { return port_; }
  // port(), or else the scheme's default port (none for file and non-special schemes).
  std::optional<std::uint16_t> port_or_default() const noexcept;

  // An opaque path is the text after the scheme of a URL like "mailto:a@b".
  bool has_opaque_path() const noexcept { return opaque_path_; }
  // The segments of a hierarchical path (empty for an opaque path).
  const std::vector<std::string>& path_segments() const noexcept { return path_; }
  // The serialised path: the opaque text, or "/" before each segment.
  std::string path() const;

  // Query and fragment without their "?" and "#"; nullopt when absent, "" for a bare "?"/"#".
  const std::optional<std::string>& query() const noexcept { return query_; }
  const std::optional<std::string>& fragment() const noexcept { return fragment_; }

  // The whole URL as text.
  std::string href() const;
  // ASCII serialisation of the origin: scheme "://" host, and ":" port for a non-default port;
  // "null" for schemes without a tuple origin (file, mailto, ...).
  std::string origin() const;

  // Replaces the path as the URL's pathname setter does: dot segments resolved, characters of
  // the path percent-encode set (including "?" and "#") escaped. The URL must not have an opaque
  // path (a failed condition otherwise).
  void set_path(std::string_view path);
  // Sets the query to `query` (no leading "?"), escaping the query percent-encode set.
  void set_query(std::string_view query);
  // Sets the query to the form encoding of `fields`; no fields remove the query.
  void set_form_query(const FormFields& fields);
  void clear_query() noexcept { query_.reset(); }
  // Changes the scheme as the URL's protocol setter does: special to special only, never to
  // file with credentials or a port; a port equal to the new default is dropped. False (and the
  // URL unchanged) when the change is not allowed.
  [[nodiscard]] bool set_scheme(std::string_view scheme);

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend struct UrlParser;
  Url() = default;

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::none;
  std::string host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string opaque_path_text_;
  std::vector<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Default port of a special scheme: 80 for http and ws, 443 for https and wss, 21 for ftp.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

// application/x-www-form-urlencoded byte serialisation: ASCII letters, digits, "*", "-", "." and
// "_" stay, a blank becomes "+", every other byte "%" and two upper-case hexadecimal digits.
std::string form_urlencode(std::string_view bytes);
// The same, appended to a wiping buffer (form bodies that carry a password).
void form_urlencode_append(std::string_view bytes, SecretBuffer<char>& out);
// Each field as name "=" value, both encoded, joined by "&".
std::string form_urlencoded(const FormFields& fields);

}  // namespace qb
