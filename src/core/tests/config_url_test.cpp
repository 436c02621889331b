/*
 * Feeds literal addresses to parse_url and pins down what comes back. One table pairs accepted
 * inputs with the components they must split into, the other pairs rejected inputs with the exact
 * message of the error. Both tests walk their table in a loop and put the input into the failure
 * trace. The rows therefore serve as the written rules for defaults, normalisation and host
 * classification, and a new rule needs only a new row.
 */
#include "core/config/url.hpp"

#include <gtest/gtest.h>

namespace velmox_core::config {
namespace {

// The expected result of one accepted address. Rows fill it by position, and several neighbouring
// members share a type, so swapping two of them here would still compile and silently change what
// the rows mean. The views point at string literals, which live as long as the program.
struct Parsed {
    std::string_view scheme;
    std::string_view username;
    std::string_view password;
    HostKind host_kind;
    std::string_view host;
    std::optional<std::uint16_t> port;
    std::string_view path;
    // An empty optional means there was no "?" at all, and "" means there was one with nothing
    // after it. In the rows, {} stands for the first and "" for the second; the fragment follows
    // the same rule with "#".
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

// The inputs are normalised on the way in, so the expected values are the cleaned-up forms:
// surrounding blanks go, scheme and host become lower case, and characters such as a space or a
// second ":" in the password come out percent-encoded.
TEST(ConfigUrl, ParsesTheComponentsOfSpecialAddresses)
{
    struct Case {
        std::string_view input;
        Parsed expected;
    };
    Case const cases[] = {
        { "https://api.example.com", { "https", "", "", HostKind::Domain, "api.example.com", {}, "/", {}, {} } },
        { "  HTTPS://API.Example.COM/ \n", { "https", "", "", HostKind::Domain, "api.example.com", {}, "/", {}, {} } },
        // Tabs and line feeds inside the address are dropped, not kept.
        { "https://ex\tam\nple.com", { "https", "", "", HostKind::Domain, "example.com", {}, "/", {}, {} } },
        { "https://example.com:443", { "https", "", "", HostKind::Domain, "example.com", {}, "/", {}, {} } },
        { "https://example.com:0443/", { "https", "", "", HostKind::Domain, "example.com", {}, "/", {}, {} } },
        { "http://example.com:443", { "http", "", "", HostKind::Domain, "example.com", 443, "/", {}, {} } },
        { "wss://example.com:80", { "wss", "", "", HostKind::Domain, "example.com", 80, "/", {}, {} } },
        { "ftp://example.com:21", { "ftp", "", "", HostKind::Domain, "example.com", {}, "/", {}, {} } },
        { "https://example.com:", { "https", "", "", HostKind::Domain, "example.com", {}, "/", {}, {} } },
        { "https://example.com:8443", { "https", "", "", HostKind::Domain, "example.com", 8443, "/", {}, {} } },
        { "https://user:pa:ss@example.com", { "https", "user", "pa%3Ass", HostKind::Domain, "example.com", {}, "/", {}, {} } },
        // The last "@" ends the credentials.
        { "https://a@b@example.com", { "https", "a%40b", "", HostKind::Domain, "example.com", {}, "/", {}, {} } },
        { "https://@example.com", { "https", "", "", HostKind::Domain, "example.com", {}, "/", {}, {} } },
        { "https://example.com?", { "https", "", "", HostKind::Domain, "example.com", {}, "/", "", {} } },
        { "https://example.com#", { "https", "", "", HostKind::Domain, "example.com", {}, "/", {}, "" } },
        { "https://example.com/a b?c d#e f", { "https", "", "", HostKind::Domain, "example.com", {}, "/a%20b", "c%20d", "e%20f" } },
        // Dot segments, also percent-encoded ones, resolve away.
        { "https://example.com/a/..", { "https", "", "", HostKind::Domain, "example.com", {}, "/", {}, {} } },
        { "https://example.com/./%2e/", { "https", "", "", HostKind::Domain, "example.com", {}, "/", {}, {} } },
        { "https://example.com/a/%2E%2e/b/.", { "https", "", "", HostKind::Domain, "example.com", {}, "/b/", {}, {} } },
        // Special schemes take backslashes and any number of slashes.
        { "https:\\\\example.com\\x", { "https", "", "", HostKind::Domain, "example.com", {}, "/x", {}, {} } },
        { "https:example.com", { "https", "", "", HostKind::Domain, "example.com", {}, "/", {}, {} } },
        { "https:////example.com", { "https", "", "", HostKind::Domain, "example.com", {}, "/", {}, {} } },
        { "https:///path", { "https", "", "", HostKind::Domain, "path", {}, "/", {}, {} } },
        // Hosts are percent-decoded and mapped before they are classified.
        { "https://%6C%6Fcalhost", { "https", "", "", HostKind::Domain, "localhost", {}, "/", {}, {} } },
        { "https://\xEF\xBC\xAC\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94", { "https", "", "", HostKind::Domain, "localhost", {}, "/", {}, {} } },
        { "https://B\xC3\xBC" "cher.example\xE3\x80\x82" "com", { "https", "", "", HostKind::Domain, "b\xC3\xBC" "cher.example.com", {}, "/", {}, {} } },
        // IPv4 in every number form.
        { "https://127.0.0.1", { "https", "", "", HostKind::Ipv4, "127.0.0.1", {}, "/", {}, {} } },
        { "https://0x7f.1", { "https", "", "", HostKind::Ipv4, "127.0.0.1", {}, "/", {}, {} } },
        { "https://0177.0.0.01", { "https", "", "", HostKind::Ipv4, "127.0.0.1", {}, "/", {}, {} } },
        { "https://2130706433", { "https", "", "", HostKind::Ipv4, "127.0.0.1", {}, "/", {}, {} } },
        { "https://1.2.3.4.", { "https", "", "", HostKind::Ipv4, "1.2.3.4", {}, "/", {}, {} } },
        { "https://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1", { "https", "", "", HostKind::Ipv4, "127.0.0.1", {}, "/", {}, {} } },
        // Not ending in a number keeps it a domain.
        { "https://1.2.3.example", { "https", "", "", HostKind::Domain, "1.2.3.example", {}, "/", {}, {} } },
        { "https://[::1]", { "https", "", "", HostKind::Ipv6, "[::1]", {}, "/", {}, {} } },
        { "https://[2001:DB8::1]:8443", { "https", "", "", HostKind::Ipv6, "[2001:db8::1]", 8443, "/", {}, {} } },
        { "https://[::ffff:127.0.0.1]", { "https", "", "", HostKind::Ipv6, "[::ffff:7f00:1]", {}, "/", {}, {} } },
        { "https://[1:2:3:4:5:6:7:8]", { "https", "", "", HostKind::Ipv6, "[1:2:3:4:5:6:7:8]", {}, "/", {}, {} } },
        { "https://[1:0:0:2::3:0]", { "https", "", "", HostKind::Ipv6, "[1::2:0:0:3:0]", {}, "/", {}, {} } },
        // Other schemes: hosts are opaque, paths are kept as written.
        { "foo://Host:8787", { "foo", "", "", HostKind::Opaque, "Host", 8787, "", {}, {} } },
        { "mailto:someone@example.com", { "mailto", "", "", HostKind::None, "", {}, "someone@example.com", {}, {} } },
        { "file:///etc/hosts", { "file", "", "", HostKind::Empty, "", {}, "/etc/hosts", {}, {} } },
    };
    for (auto const& c : cases) {
        // The rows share the same assertion lines, so without the trace a failure would not tell
        // which address caused it.
        SCOPED_TRACE(c.input);
        auto const url = parse_url(c.input);
        // The lines below dereference the result, so a failed parse has to leave the test here;
        // the rows after it are then not run. The expectations further down only record a mismatch
        // and go on.
        ASSERT_TRUE(url) << url.error().full();
        auto const& e = c.expected;
        EXPECT_EQ(url->scheme, e.scheme);
        EXPECT_EQ(url->username, e.username);
        EXPECT_EQ(url->password, e.password);
        EXPECT_EQ(url->host.kind, e.host_kind);
        EXPECT_EQ(url->host.text, e.host);
        EXPECT_EQ(url->port, e.port);
        EXPECT_EQ(url->path, e.path);
        EXPECT_EQ(url->query, e.query);
        EXPECT_EQ(url->fragment, e.fragment);
    }
}

TEST(ConfigUrl, RefusesMalformedAddresses)
{
    struct Case {
        std::string_view input;
        std::string_view error;
    };
    // A scheme has to start with a letter, so "1https" does not count as one and the address is
    // taken as relative, just like the rows without a scheme.
    Case const cases[] = {
        { "", "relative URL without a base" },
        { "example.com", "relative URL without a base" },
        { "//example.com", "relative URL without a base" },
        { "1https://example.com", "relative URL without a base" },
        { "https://", "empty host" },
        { "https:///", "empty host" },
        { "https://?x", "empty host" },
        { "https://user@", "empty host" },
        { "https://:443", "empty host" },
        { "https://example.com:65536", "invalid port number" },
        { "https://example.com:8a", "invalid port number" },
        { "https://example.com:-1", "invalid port number" },
        { "https://exa mple.com", "invalid domain character" },
        { "https://exa%20mple.com", "invalid domain character" },
        { "https://exa<mple.com", "invalid domain character" },
        { "https://exa%mple.com", "invalid domain character" },
        { "https://1.2.3.256", "invalid IPv4 address" },
        { "https://256.1.1.1", "invalid IPv4 address" },
        { "https://1.2.3.4.5", "invalid IPv4 address" },
        { "https://example.123", "invalid IPv4 address" },
        { "https://0x100000000", "invalid IPv4 address" },
        { "https://09.1.1.1", "invalid IPv4 address" },
        { "https://[::1", "invalid IPv6 address" },
        { "https://[1:2:3:4:5:6:7:8:9]", "invalid IPv6 address" },
        { "https://[1::2::3]", "invalid IPv6 address" },
        { "https://[12345::]", "invalid IPv6 address" },
        { "https://[::1.2.3]", "invalid IPv6 address" },
        { "https://[::01.2.3.4]", "invalid IPv6 address" },
        { "https://[1:2:3:4:5:6:7]", "invalid IPv6 address" },
        { "https://[example.com]", "invalid IPv6 address" },
        { "https://ex%FFample.com", "invalid international domain name" },
        // U+FFFD is valid UTF-8 but disallowed by the domain-to-ASCII mapping.
        { "https://%EF%BF%BD", "invalid international domain name" },
        { "https://ex\xEF\xBF\xBD" "ample.com", "invalid international domain name" },
        { "foo://exa mple", "invalid domain character" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto const url = parse_url(c.input);
        // The error may only be read from a failed result, so a row that parses by mistake ends
        // the test here.
        ASSERT_FALSE(url);
        EXPECT_EQ(url.error().message, c.error);
    }
}

}
}
