/*
 * Checks a configured service address and derives other texts and addresses from it, with no state
 * kept between calls. `validate_service_url` lets an empty path and "/" through as they are;
 * `issuer` leaves the path out, so both forms give one issuer and one `keychain_account`.
 * `join_absolute_path` writes the base with `url_text` and parses the result again, so a new
 * endpoint passes the same parser as the configured text.
 */
#include "app/oauth/service_url.hpp"

#include "platform/digest.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace velmox::oauth {

using velmox_core::config::HostKind;

static bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

static bool is_local_host_name(std::string_view host)
{
    // The leading dot makes this match whole labels: "app.localhost" is local, "notlocalhost" is
    // not.
    constexpr std::string_view suffix = ".localhost";
    return equals_ignoring_ascii_case(host, "localhost")
        || (host.size() >= suffix.size() && equals_ignoring_ascii_case(host.substr(host.size() - suffix.size()), suffix));
}

Result<Url> validate_service_url(std::string_view text)
{
    auto parsed = velmox_core::config::parse_url(text);
    if (!parsed)
        return fail("cloud API URL is invalid", std::move(parsed).error());
    auto url = std::move(*parsed);
    if (url.scheme != "https" || url.host.kind != HostKind::Domain || is_local_host_name(url.host.text))
        return fail("cloud service URL must use HTTPS with a named domain");
    // Query and fragment are tested for presence, not content, so one that is present but empty is
    // refused too.
    if (!url.username.empty() || !url.password.empty() || url.query || url.fragment || !(url.path.empty() || url.path == "/"))
        return fail("cloud API URL must contain only a scheme, host, and optional port");
    return url;
}

std::string issuer(Url const& api_base_url)
{
    // The parser leaves the port out when it is the scheme's default.
    if (api_base_url.port)
        return fmt::format("{}://{}:{}", api_base_url.scheme, api_base_url.host.text, *api_base_url.port);
    return fmt::format("{}://{}", api_base_url.scheme, api_base_url.host.text);
}

std::string keychain_account(Url const& api_base_url, std::string_view client_id)
{
    std::string text = issuer(api_base_url);
    // Without the separator, port 80 with client "1x" and port 801 with client "x" would hash
    // alike. Changing this layout renames every account, so items stored under the old names would
    // no longer be found.
    text.push_back('\0');
    text.append(client_id);
    return sha256_hex(text);
}

std::string sha256_hex(std::string_view bytes)
{
    return velmox::platform::to_hex(velmox::platform::sha256(bytes));
}

std::string url_text(Url const& url)
{
    std::string text = url.scheme + "://";
    if (!url.username.empty() || !url.password.empty()) {
        text += url.username;
        if (!url.password.empty())
            text += ":" + url.password;
        text += "@";
    }
    text += url.host.text;
    if (url.port)
        text += fmt::format(":{}", *url.port);
    text += url.path.empty() ? std::string("/") : url.path;
    if (url.query)
        text += "?" + *url.query;
    if (url.fragment)
        text += "#" + *url.fragment;
    return text;
}

Result<Url> join_absolute_path(Url const& base, std::string_view path)
{
    Url joined = base;
    joined.path.clear();
    joined.query.reset();
    joined.fragment.reset();
    auto text = url_text(joined);
    // With query and fragment cleared, nothing follows that slash, so exactly one character goes:
    // "host:8443/" becomes "host:8443", ready for a path that brings its own slash.
    text.pop_back(); // the "/" written for the empty path
    text.append(path);
    return velmox_core::config::parse_url(text);
}

}
