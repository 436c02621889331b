#pragma once

#include "platform/error.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A web address parser after the WHATWG URL standard, for absolute addresses without a
// base. It follows the standard fully for the special schemes (http, https, ws, wss,
// ftp) where the preferences' rules need it: scheme, user name and password, hosts with
// every IPv4 number form and bracketed IPv6, ports with the default port elided, paths
// with dot segments resolved, and an empty query or fragment told apart from none. Two
// simplifications: a non-ASCII domain is mapped (NFKC, case folding) but kept in Unicode
// instead of being Punycode-encoded, and file addresses take their host and path in one
// simple pass. Pure computation; any thread.
namespace velmox_core::config {

enum class HostKind {
    None,   // no host at all ("mailto:x")
    Empty,  // an empty host ("file:///x")
    Domain, // a domain name, lower-case
    Ipv4,
    Ipv6,
    Opaque, // the host of an address of another scheme
};

struct Host {
    HostKind kind = HostKind::None;
    std::string text; // the domain or opaque host; the serialised address for IP hosts
    std::uint32_t ipv4 = 0;
    std::array<std::uint16_t, 8> ipv6 {};

    bool operator==(Host const&) const = default;
};

struct Url {
    std::string scheme; // lower-case, without ":"
    std::string username; // percent-encoded; empty when there is none
    std::string password;
    Host host;
    std::optional<std::uint16_t> port; // none when absent or the scheme's default
    std::string path; // "/a/b" for special schemes, as written for others
    std::optional<std::string> query; // without "?"; present but empty after a bare "?"
    std::optional<std::string> fragment; // without "#"

    bool operator==(Url const&) const = default;
};

// The default port of a special scheme: 80 for http and ws, 443 for https and wss, 21
// for ftp; none for every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses an absolute address. Failures name the fault: "relative URL without a base",
// "empty host", "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "invalid domain character", "invalid international domain name".
velmox::Result<Url> parse_url(std::string_view input);

// Replaces each "%" followed by two hexadecimal digits with the byte they name; any other
// "%" stays as it is. The result may not be UTF-8.
std::string percent_decode(std::string_view text);

}
