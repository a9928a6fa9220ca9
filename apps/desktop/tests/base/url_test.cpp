/*
 * Pins down how Url reads and writes addresses by holding tables of literal inputs against exact
 * expected strings. The parsing tests fix the serialised form, the message of each failure, the
 * single components and the origin, and check that a serialised URL parses back to an equal one.
 * The setter tests parse a base, change its path, query or scheme in place and compare the whole
 * href, so a setter that disturbs a neighbouring part is noticed too. The rest covers form
 * encoding and default ports. The tests share no state, and the table loops name the failing input
 * through SCOPED_TRACE.
 */
#include "base/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace qb {
namespace {

// Pairs an input with the text expected from it. Only the first table puts a URL in `href`; the
// others reuse the field for an origin, an error message or form-encoded bytes. Both are
// std::string, not const char*, so that a row can carry a NUL byte.
struct HrefCase {
  std::string input;
  std::string href;
};

// Parses and returns the failure description, or "" when the text parsed.
std::string failure_of(const std::string& input) {
  // Only Error is caught: an exception of another type escapes and fails the test. A text that
  // parses although it should not gives "", which matches no row of the failure table.
  try {
    Url::parse(input);
  } catch (const Error& e) {
    // The tables compare this text word for word, so rewording a parser error means changing them
    // as well.
    return e.message();
  }
  return "";
}

// The non-ASCII literals have to reach the parser as UTF-8, since ä is expected as %C3%A4; a build
// with another execution character set would break these rows. A \x escape also swallows every hex
// digit after it, so "\x01http" works only because h is not one.
TEST(UrlTest, SerialisesParsedUrls) {
  // Some rows need working out. In 192.168.257 the last number fills the two remaining bytes, and
  // 257 is 1 * 256 + 1, hence 192.168.1.1. The address [1:0:0:2::3:0] expands to 1:0:0:2:0:0:3:0,
  // which has two zero runs of equal length; the first one is compressed, giving 1::2:0:0:3:0. The
  // same 0x7f.1 stays as typed under foo, because only special schemes read a host as IPv4.
  const std::vector<HrefCase> cases = {
      // Schemes, special and not.
      {"http://example.com/", "http://example.com/"},
      {"HTTP://EXAMPLE.COM", "http://example.com/"},
      {"a+b-c.d://x", "a+b-c.d://x"},
      {"http:example.com", "http://example.com/"},
      {"http:\\\\h\\a", "http://h/a"},
      {"http://///h", "http://h/"},
      {"foo://h:99/x", "foo://h:99/x"},
      {"foo://H/", "foo://H/"},
      {"foo://", "foo://"},
      {"foo:///x", "foo:///x"},
      {"foo:/x", "foo:/x"},
      {"foo://ä", "foo://%C3%A4"},
      {"foo:/.//x", "foo:/.//x"},
      // Leading and trailing controls and blanks, inner tabs and line breaks.
      {"  http://h/  ", "http://h/"},
      {"\t\nhttp://h/a\tb\nc\r", "http://h/abc"},
      {"\x01http://h/\x1f", "http://h/"},
      // Ports: the scheme's default vanishes, leading zeros are read, empty is no port.
      {"wss://Signal.Example.KR:443", "wss://signal.example.kr/"},
      {"ws://h:80/", "ws://h/"},
      {"https://h:443/x", "https://h/x"},
      {"ftp://h:21", "ftp://h/"},
      {"http://h:443", "http://h:443/"},
      {"wss://h:80", "wss://h:80/"},
      {"http://h:0080/", "http://h/"},
      {"http://h:8080", "http://h:8080/"},
      {"http://h:", "http://h/"},
      {"http://h:0", "http://h:0/"},
      {"http://h:65535", "http://h:65535/"},
      {"foo://h:80", "foo://h:80"},
      // Domains: percent-decoded, lower-cased, punycode for other scripts.
      {"http://ex%41mple.COM/", "http://example.com/"},
      {"http://a.b.c./", "http://a.b.c./"},
      {"http://09.com/", "http://09.com/"},
      {"http://münchen.de/", "http://xn--mnchen-3ya.de/"},
      {"http://MÜNCHEN.DE/", "http://xn--mnchen-3ya.de/"},
      {"http://m%C3%BCnchen.de/", "http://xn--mnchen-3ya.de/"},
      {"http://bücher.example/", "http://xn--bcher-kva.example/"},
      {"http://한국.kr/", "http://xn--3e0b707e.kr/"},
      {"http://例え.テスト/", "http://xn--r8jz45g.xn--zckzah/"},
      {"http://中国/", "http://xn--fiqs8s/"},
      {"http://РФ/", "http://xn--p1ai/"},
      {"http://ελ/", "http://xn--qxam/"},
      {"http://испытание/", "http://xn--80akhbyknj4f/"},
      {"http://ｅｘａｍｐｌｅ．ＣＯＭ/", "http://example.com/"},
      {"http://example。com/", "http://example.com/"},
      {"http://exam\u00ADple.com/", "http://example.com/"},
      {"http://XN--MNCHEN-3YA.de/", "http://xn--mnchen-3ya.de/"},
      // IPv4 in its decimal, hexadecimal, octal and short forms.
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://127.0.0.1./", "http://127.0.0.1/"},
      {"http://192.168.257/", "http://192.168.1.1/"},
      {"http://1.2.3/", "http://1.2.0.3/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://0300.0250.0.1/", "http://192.168.0.1/"},
      {"http://0xC0.0xa8.0X0.01/", "http://192.168.0.1/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"foo://0x7f.1/", "foo://0x7f.1/"},
      // IPv6: canonical form, the first longest zero run compressed.
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[0000:0000:0000:0000:0000:0000:0000:0001]/", "http://[::1]/"},
      {"http://[1:0:0:2::3:0]/", "http://[1::2:0:0:3:0]/"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[1:0:3:4:5:6:7:8]/", "http://[1:0:3:4:5:6:7:8]/"},
      {"http://[a:b:c:d:e:f:0:0]/", "http://[a:b:c:d:e:f::]/"},
      {"http://[::]/", "http://[::]/"},
      {"http://[1::]/", "http://[1::]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"foo://[::1]/", "foo://[::1]/"},
      // User information.
      {"http://user:pass@h/", "http://user:pass@h/"},
      {"http://us er:p@ss@h/", "http://us%20er:p%40ss@h/"},
      {"http://a@b@h/", "http://a%40b@h/"},
      {"http://:pass@h/", "http://:pass@h/"},
      {"http://user:@h/", "http://user@h/"},
      {"http://@h/", "http://h/"},
      {"http://a:b:c@h/", "http://a:b%3Ac@h/"},
      {"http://ü:ä@h/", "http://%C3%BC:%C3%A4@h/"},
      // Paths: dot segments, backslashes in special URLs, the path encode set.
      {"http://h/a/./b/../c", "http://h/a/c"},
      {"http://h/a/%2e/b/%2E%2e/c", "http://h/a/c"},
      {"http://h/..", "http://h/"},
      {"http://h/a/..", "http://h/"},
      {"http://h/a/b/..", "http://h/a/"},
      {"http://h/a/b/../", "http://h/a/"},
      {"http://h/./", "http://h/"},
      {"http://h//", "http://h//"},
      {"http://h\\a\\b", "http://h/a/b"},
      {"http://h/a b", "http://h/a%20b"},
      {"http://h/ä", "http://h/%C3%A4"},
      {"http://h/{}`^\"<>|", "http://h/%7B%7D%60%5E%22%3C%3E|"},
      {"http://h/%zz", "http://h/%zz"},
      {"http://h/\xff", "http://h/%EF%BF%BD"},
      {"http://h/\xe2\x82", "http://h/%EF%BF%BD"},
      {"foo://h/a\\b", "foo://h/a\\b"},
      {"foo://h/./a/../b", "foo://h/b"},
      // Query and fragment with their encode sets.
      {"http://h/?a b", "http://h/?a%20b"},
      {"http://h/?'", "http://h/?%27"},
      {"foo://h/?'", "foo://h/?'"},
      {"http://h/?ä<\"", "http://h/?%C3%A4%3C%22"},
      {"http://h/?a#b#c", "http://h/?a#b#c"},
      {"http://h/?", "http://h/?"},
      {"http://h/#", "http://h/#"},
      {"http://h/#a b`", "http://h/#a%20b%60"},
      {"http://h?q", "http://h/?q"},
      {"http://h#f", "http://h/#f"},
      // Opaque paths.
      {"mailto:a@b", "mailto:a@b"},
      {"localhost:8443", "localhost:8443"},
      {"data:text/plain,a b", "data:text/plain,a b"},
      {"mailto:ä", "mailto:%C3%A4"},
      {"javascript:x?y#z", "javascript:x?y#z"},
      {"sc:a ?b", "sc:a%20?b"},
      // file URLs and drive letters.
      {"file:///C:/a", "file:///C:/a"},
      {"file://localhost/x", "file:///x"},
      {"file:/x", "file:///x"},
      {"file:x", "file:///x"},
      {"file:c:\\x", "file:///c:/x"},
      {"file://C|/x", "file:///C:/x"},
      {"file:///C:/../..", "file:///C:/"},
      {"file://EXAMPLE.com/x", "file://example.com/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Caught inside the loop so that an input that fails to parse is reported with its message and
    // the rows after it still run.
    try {
      EXPECT_EQ(Url::parse(c.input).href(), c.href);
    } catch (const Error& e) {
      ADD_FAILURE() << "failed with " << e.message();
    }
  }
}

TEST(UrlTest, SerialisationParsesBackToTheSameUrl) {
  for (const char* input :
       {"https://u:p@Example.com:8443/a/./b/../c?q=1 2#f g", "http://[1:0:0:2::3:0]/", "http://한국.kr/경로?질의#조각",
        "foo:/.//x", "mailto:a b", "file:c:\\x", "http://0x7f.1/"}) {
    SCOPED_TRACE(input);
    const Url once = Url::parse(input);
    const Url twice = Url::parse(once.href());
    EXPECT_EQ(twice.href(), once.href());
    // Matching hrefs are not enough here: Url's own equality operator has to agree as well.
    EXPECT_EQ(twice, once);
  }
}

// Goes through one URL with every part filled in, then through URLs that lack parts, because an
// absent part and an empty one must stay distinguishable.
TEST(UrlTest, ReportsTheComponents) {
  const Url url = Url::parse("https://u:p@Example.com:8443/a/b?q=1#f");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_TRUE(url.is_special());
  EXPECT_EQ(url.username(), "u");
  EXPECT_EQ(url.password(), "p");
  EXPECT_TRUE(url.has_credentials());
  EXPECT_EQ(url.host_kind(), Url::HostKind::domain);
  EXPECT_EQ(url.host(), "example.com");
  // port() is an optional, so this comparison fails for a missing port as well as for a wrong one.
  EXPECT_EQ(url.port(), 8443);
  EXPECT_EQ(url.port_or_default(), 8443);
  EXPECT_FALSE(url.has_opaque_path());
  EXPECT_EQ(url.path(), "/a/b");
  // Segments come without their slashes, while path() keeps the leading one.
  EXPECT_EQ(url.path_segments(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(url.query(), "q=1");
  EXPECT_EQ(url.fragment(), "f");

  // With no port written, port() is empty and only port_or_default() falls back to the 443 of wss.
  // The path is "/" although the input had none.
  const Url bare = Url::parse("wss://h");
  EXPECT_FALSE(bare.port().has_value());
  EXPECT_EQ(bare.port_or_default(), 443);
  EXPECT_FALSE(bare.has_credentials());
  EXPECT_EQ(bare.path(), "/");
  EXPECT_FALSE(bare.query().has_value());
  EXPECT_FALSE(bare.fragment().has_value());

  // A lone "?" or "#" gives a value that is present but empty. An absent value would not compare
  // equal to "", so these lines also tell the two states apart.
  const Url empty_parts = Url::parse("wss://h/?#");
  EXPECT_EQ(empty_parts.query(), "");
  EXPECT_EQ(empty_parts.fragment(), "");

  // An opaque path is one undivided string: the "@" splits off no user name, and path_segments()
  // is empty although path() is not.
  const Url mail = Url::parse("mailto:a@b");
  EXPECT_FALSE(mail.has_host());
  EXPECT_EQ(mail.host_kind(), Url::HostKind::none);
  EXPECT_TRUE(mail.has_opaque_path());
  EXPECT_EQ(mail.path(), "a@b");
  EXPECT_TRUE(mail.path_segments().empty());
  EXPECT_FALSE(mail.port_or_default().has_value());

  const Url typed = Url::parse("localhost:8443");
  EXPECT_EQ(typed.scheme(), "localhost");
  EXPECT_FALSE(typed.has_host());
  EXPECT_EQ(typed.path(), "8443");

  struct HostCase {
    const char* input;
    Url::HostKind kind;
    const char* host;
  };
  for (const HostCase& c : std::vector<HostCase>{
           {"foo:///x", Url::HostKind::empty, ""},
           {"file:///x", Url::HostKind::empty, ""},
           {"foo://H", Url::HostKind::opaque, "H"},
           {"http://1.2.3.4", Url::HostKind::ipv4, "1.2.3.4"},
           {"http://[::1]", Url::HostKind::ipv6, "[::1]"},
           {"http://LocalHost", Url::HostKind::domain, "localhost"},
       }) {
    SCOPED_TRACE(c.input);
    const Url parsed = Url::parse(c.input);
    EXPECT_TRUE(parsed.has_host());
    EXPECT_EQ(parsed.host_kind(), c.kind);
    EXPECT_EQ(parsed.host(), c.host);
  }
}

TEST(UrlTest, SerialisesTheOrigin) {
  const std::vector<HrefCase> cases = {
      {"https://Example.com:8443/a?b#c", "https://example.com:8443"},
      {"https://example.com:443/", "https://example.com"},
      {"wss://h:8443", "wss://h:8443"},
      {"wss://u:p@h/path", "wss://h"},
      {"ws://[::1]:80/", "ws://[::1]"},
      {"ws://127.0.0.1:9000/", "ws://127.0.0.1:9000"},
      {"ftp://h/", "ftp://h"},
      {"blob:https://a.com/uuid", "https://a.com"},
      {"blob:foo://a", "null"},
      {"mailto:x", "null"},
      {"file:///x", "null"},
      {"foo://h/", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Url::parse(c.input).origin(), c.href);
  }
}

TEST(UrlTest, FailuresNameTheirCause) {
  // A domain is percent-decoded and mapped before its characters are checked, so %2F fails as "/"
  // and U+3000 as a blank. A host whose last label looks numeric must be a valid IPv4 address:
  // foo.09 fails, while 09.com parses in the table above. A leading zero means octal, which rules
  // out 08. 4294967296 is 2^32, one more than four bytes hold.
  const std::vector<HrefCase> cases = {
      {"", "missing scheme"},
      {"   ", "missing scheme"},
      {"example.com", "missing scheme"},
      {"127.0.0.1:8443", "missing scheme"},
      {"1http://h", "missing scheme"},
      {"ht!tp://h", "missing scheme"},
      {"//h/x", "missing scheme"},
      {"http://", "empty host"},
      {"http:///", "empty host"},
      {"https://:443", "empty host"},
      {"http://user@/", "empty host"},
      {"http://user:pw@", "empty host"},
      {"wss://h:65536", "port out of range"},
      {"wss://h:99999999999999999999", "port out of range"},
      {"http://h:80x", "invalid port"},
      {"http://h:-1", "invalid port"},
      {"http://h: 80", "invalid port"},
      {"foo://h:x", "invalid port"},
      {"http://[::1", "invalid IPv6 address"},
      {"http://[::1]x", "invalid IPv6 address"},
      {"http://[]", "invalid IPv6 address"},
      {"http://[1::2::3]", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7]", "invalid IPv6 address"},
      {"http://[g::]", "invalid IPv6 address"},
      {"http://[:1]", "invalid IPv6 address"},
      {"http://[1:]", "invalid IPv6 address"},
      {"http://[12345::]", "invalid IPv6 address"},
      {"http://[::1.2.3.]", "invalid IPv6 address"},
      {"http://[::1.2.3]", "invalid IPv6 address"},
      {"http://[::1.2.3.256]", "invalid IPv6 address"},
      {"http://[::1.2.3.04]", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:1.2.3.4]", "invalid IPv6 address"},
      {"foo://[::1", "invalid IPv6 address"},
      {"http://1.2.3.4.5", "invalid IPv4 address"},
      {"http://256.0.0.1", "invalid IPv4 address"},
      {"http://192.168.0.257", "invalid IPv4 address"},
      {"http://4294967296", "invalid IPv4 address"},
      {"http://0x100000000", "invalid IPv4 address"},
      {"http://08", "invalid IPv4 address"},
      {"http://1.2.3.09", "invalid IPv4 address"},
      {"http://1..2", "invalid IPv4 address"},
      {"http://foo.0x4", "invalid IPv4 address"},
      {"http://foo.09", "invalid IPv4 address"},
      {"http://a b/", "forbidden character in domain"},
      {"http://a%20b/", "forbidden character in domain"},
      {"http://a%25b/", "forbidden character in domain"},
      {"http://a%2Fb/", "forbidden character in domain"},
      {"http://ex^mple.com", "forbidden character in domain"},
      {"http://a<b", "forbidden character in domain"},
      {"http://a%00b", "forbidden character in domain"},
      {"http://a\x7f", "forbidden character in domain"},
      {"http://a\u3000b/", "forbidden character in domain"},
      {"http://%ff/", "invalid domain"},
      {"http://xn--/", "invalid domain"},
      {"http://xn--a.com/", "invalid domain"},
      {"http://xn--abc-.com/", "invalid domain"},
      {"http://xn--mnchen-3yaü.de/", "invalid domain"},
      {"http://\u00AD/", "invalid domain"},
      {"http://a\u200Db/", "invalid domain"},
      {"http://a\u0085b/", "invalid domain"},
      {"foo://a b", "forbidden character in host"},
      {"foo://a<b", "forbidden character in host"},
      {"foo://a^b", "forbidden character in host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(failure_of(c.input), c.href);
  }
  // Percent signs are fine in an opaque host.
  EXPECT_EQ(Url::parse("foo://a%b").host(), "a%b");
}

// The names mix scripts, a long label, ASCII letters, a digit and a hyphen, so that the encoder
// meets both basic and extended characters.
TEST(UrlTest, PunycodeLabelsDecodeToWhatTheyEncode) {
  for (const char* name : {"münchen", "한국", "세계의모든사람들이한국어를이해한다면얼마나좋을까", "例え", "испытание",
                           "ελληνικά", "açaí-três", "日本語3x"}) {
    SCOPED_TRACE(name);
    const Url unicode = Url::parse(std::string("http://") + name + "/");
    // rfind with position 0 can match only at the start, which makes this a prefix test. It
    // asserts because a host without the prefix would pass the check below without any decoding; a
    // failure ends the whole test, not just this round.
    ASSERT_EQ(unicode.host().rfind("xn--", 0), 0u) << unicode.host();
    // The "xn--" form is accepted as it is: it decodes back to valid characters.
    EXPECT_EQ(Url::parse("http://" + unicode.host() + "/").host(), unicode.host());
  }
}

// The argument is a path and nothing else, so "?" and "#" in it are escaped instead of starting a
// query or fragment, and those already in the URL survive.
TEST(UrlTest, SetPathEscapesAndResolvesDotSegments) {
  struct Case {
    const char* base;
    const char* path;
    const char* href;
  };
  // Traced for "/../x/./y/..": the first ".." has nothing to remove, x is added, "." is skipped, y
  // is added, and the last ".." removes y but leaves its slash, giving /x/. A backslash separates
  // segments only under a special scheme.
  for (const Case& c : std::vector<Case>{
           {"wss://h/", "/v1/join/12345678", "wss://h/v1/join/12345678"},
           {"wss://h:8443//", "/v1/host", "wss://h:8443/v1/host"},
           {"wss://h/?x#y", "/v1/boot-host", "wss://h/v1/boot-host?x#y"},
           {"wss://h/", "v1", "wss://h/v1"},
           {"wss://h/", "", "wss://h/"},
           {"wss://h/", "/a b?c#d", "wss://h/a%20b%3Fc%23d"},
           {"wss://h/", "/../x/./y/..", "wss://h/x/"},
           {"wss://h/", "\\a\\b", "wss://h/a/b"},
           {"foo://h", "a\\b", "foo://h/a\\b"},
           {"foo:/x", "", "foo:/"},
       }) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.path);
    Url url = Url::parse(c.base);
    url.set_path(c.path);
    EXPECT_EQ(url.href(), c.href);
  }
  // An opaque path cannot be replaced by segments, so the call throws; the check after it makes
  // sure that the URL is left as it was.
  Url opaque = Url::parse("mailto:a@b");
  EXPECT_THROW(opaque.set_path("/x"), Error);
  EXPECT_EQ(opaque.href(), "mailto:a@b");
}

// "&" and "=" pass through because the caller hands over a finished query, but "#" must become %23
// or it would begin the fragment.
TEST(UrlTest, SetQueryEscapesTheQuerySet) {
  Url url = Url::parse("wss://h/v1/host#f");
  url.set_query("stable=1&name=a b#'ä");
  EXPECT_EQ(url.href(), "wss://h/v1/host?stable=1&name=a%20b%23%27%C3%A4#f");
  // An empty query keeps its "?"; only clear_query() removes the mark as well.
  url.set_query("");
  EXPECT_EQ(url.href(), "wss://h/v1/host?#f");
  url.clear_query();
  EXPECT_EQ(url.href(), "wss://h/v1/host#f");

  // The apostrophe is escaped for special schemes only, so here it stays.
  Url opaque_host = Url::parse("foo://h/");
  opaque_host.set_query("'");
  EXPECT_EQ(opaque_host.href(), "foo://h/?'");
}

// Form encoding writes a blank as "+", where set_query writes %20.
TEST(UrlTest, FormQueryKeepsOrderAndDropsAnEmptyList) {
  Url url = Url::parse("wss://h/");
  url.set_path("/v1/host");
  url.set_form_query({{"stable", "1"}, {"name", "고객 PC"}, {"auth", "password"}});
  EXPECT_EQ(url.href(), "wss://h/v1/host?stable=1&name=%EA%B3%A0%EA%B0%9D+PC&auth=password");
  // An empty list removes the query together with its "?", unlike set_query("").
  url.set_form_query({});
  EXPECT_EQ(url.href(), "wss://h/v1/host");
  EXPECT_FALSE(url.query().has_value());
}

TEST(UrlTest, FormEncodingOfBytes) {
  // The last row passes its length because a string built from the bare literal would end at the
  // NUL byte and test nothing.
  const std::vector<HrefCase> cases = {
      {"", ""},
      {"abcXYZ019*-._", "abcXYZ019*-._"},
      {"a b", "a+b"},
      {"고객 PC", "%EA%B3%A0%EA%B0%9D+PC"},
      {"~!'()+&=%/?#@:;,$", "%7E%21%27%28%29%2B%26%3D%25%2F%3F%23%40%3A%3B%2C%24"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(form_urlencode(c.input), c.href);
    // A new buffer for each row, since the call appends and the whole content is compared. The
    // string is built from data and size, so no terminator is relied on.
    SecretBuffer<char> secret;
    form_urlencode_append(c.input, secret);
    EXPECT_EQ(std::string(secret.data(), secret.size()), c.href);
  }
  // Separators inside a value are escaped, so the "&" and "=" left in the result are the joints
  // between fields. A literal "+" becomes %2B, which keeps it apart from a blank.
  EXPECT_EQ(form_urlencoded({{"email", "A b@c.kr"}, {"password", "p&=+ 비번"}}),
            "email=A+b%40c.kr&password=p%26%3D%2B+%EB%B9%84%EB%B2%88");
  // A pair with an empty name and value still yields its "=", so two pairs give "=" and "k="
  // joined by "&".
  EXPECT_EQ(form_urlencoded({{"", ""}, {"k", ""}}), "=&k=");
  EXPECT_EQ(form_urlencoded({}), "");
}

// A refused change returns false and leaves the URL untouched. Refused are a switch between
// special and other schemes, a switch to file with credentials or a port, a switch away from file
// with an empty host, and a malformed scheme.
TEST(UrlTest, SetSchemeFollowsTheProtocolRules) {
  struct Case {
    const char* input;
    const char* scheme;
    bool changed;
    const char* href;
  };
  for (const Case& c : std::vector<Case>{
           {"wss://h/", "https", true, "https://h/"},
           {"wss://h:8443/", "https", true, "https://h:8443/"},
           {"ws://localhost:8080/", "http", true, "http://localhost:8080/"},
           {"wss://h:80/", "http", true, "http://h/"},
           {"ws://h:443/", "HTTPS", true, "https://h/"},
           {"https://h/", "foo", false, "https://h/"},
           {"foo://h/", "http", false, "foo://h/"},
           {"mailto:x", "https", false, "mailto:x"},
           {"http://u@h/", "file", false, "http://u@h/"},
           {"http://h:8080/", "file", false, "http://h:8080/"},
           {"http://h/", "file", true, "file://h/"},
           {"file:///x", "http", false, "file:///x"},
           {"http://h/", "", false, "http://h/"},
           {"http://h/", "ht tp", false, "http://h/"},
           {"http://h/", "1ttp", false, "http://h/"},
           {"foo://h/", "bar", true, "bar://h/"},
       }) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.scheme);
    Url url = Url::parse(c.input);
    EXPECT_EQ(url.set_scheme(c.scheme), c.changed);
    EXPECT_EQ(url.href(), c.href);
  }
}

// The lookup is case-sensitive and expects the lower-case form that parsing produces. file has no
// default port although it is a special scheme.
TEST(UrlTest, DefaultPorts) {
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("ws"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("ftp"), 21);
  EXPECT_FALSE(default_port("file").has_value());
  EXPECT_FALSE(default_port("foo").has_value());
  EXPECT_FALSE(default_port("HTTP").has_value());
}

}  // namespace
}  // namespace qb
