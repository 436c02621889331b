/*
 * Builds the context of a cloud operation and derives addresses and identifiers from it. The
 * cloud_context overloads differ only in how they find the credential and meet in build_context,
 * which holds the checks. resolve_path and allocation_scope then both start from the context's
 * origin.
 */
#include "app/cloud/context.hpp"

#include "app/oauth/service_url.hpp"
#include "core/config/cloud_origins.hpp"
#include "core/update/update.hpp"
#include "platform/digest.hpp"

#include <fmt/core.h>

#include <algorithm>

namespace velmox::cloud {

namespace http = velmox::platform::http;

// An empty string counts as absent: enabled with an empty token and no client id gives false.
bool is_configured(velmox_core::config::CloudPreferences const& cloud)
{
    auto const present = [](std::optional<std::string> const& value) { return value && !value->empty(); };
    return cloud.enabled && (present(cloud.development_token) || present(cloud.oauth_client_id));
}

static http::AgentOptions agent_options()
{
    http::AgentOptions options;
    options.user_agent = fmt::format("Velmox/{}", velmox_core::update::current_application_build().version);
    options.timeout = std::chrono::seconds(90);
    options.redirects = http::Redirects::Follow;
    options.max_redirects = 10;
    options.max_body_bytes = 10 * 1024 * 1024;
    return options;
}

// The lookup comes in as a callable so that both overloads share these checks. Their order decides
// which error is seen: missing configuration first, then the credential's own error, then the
// production requirement. A refreshed credential may therefore already be saved when the last
// check fails.
static Result<CloudContext> build_context(velmox_core::config::CloudPreferences const& cloud, auto resolve)
{
    if (!is_configured(cloud))
        return fail("Velmox Cloud is not configured; run `velmox cloud login` or the local development `cloud configure` command");
    auto options = agent_options();
    auto credential = TRY(resolve(cloud));
    auto agent = TRY(http::Agent::create(std::move(options)));
    auto const production = velmox_core::config::production_api_origin();
    if (cloud.development_token || cloud.api_base_url != production)
        return fail("Velmox Cloud production sign-in is required for this build");
    // The configured address equals the production origin by now, so either would give the same
    // base.
    auto base_url = TRY(velmox_core::config::parse_url(production));
    return CloudContext { std::move(base_url), std::move(credential), std::move(agent) };
}

Result<CloudContext> cloud_context(velmox_core::config::CloudPreferences const& cloud)
{
    return build_context(cloud, [](auto const& section) { return oauth::resolve_credential(section); });
}

Result<CloudContext> cloud_context(platform::SecretStore& store, velmox_core::config::CloudPreferences const& cloud)
{
    // Capturing store by reference is enough, because build_context calls the lookup before it
    // returns.
    return build_context(cloud, [&](auto const& section) { return oauth::resolve_credential(store, section); });
}

Result<CloudContext> cloud_context_from_preferences()
{
    auto const preferences = TRY(velmox_core::config::Preferences::load());
    return cloud_context(preferences.cloud);
}

static bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

Result<Url> resolve_path(CloudContext const& context, std::string_view path)
{
    if (path.empty() || path.front() != '/' || path.starts_with("//"))
        return fail("cloud service returned an invalid relative path");
    // Joined onto an https base, a reference whose second character is another slash (or
    // a backslash, a slash in https addresses) names a host of its own. The parser skips
    // tabs and line breaks anywhere, so they do not count between the two.
    auto const rest = path.substr(1);
    // For "/" alone, rest is empty and next is its end, so the end test must come before the
    // dereference.
    auto const next = std::ranges::find_if(rest, [](char c) { return c != '\t' && c != '\n' && c != '\r'; });
    bool const names_host = next != rest.end() && is_separator(*next);
    // A path that names a host gets only the scheme in front, so that the parser sees that host
    // and the comparison below can refuse it. With the whole origin in front, "/\host/a" would
    // pass as an ordinary path on the API host. "/v1/x" is simply appended to the origin.
    auto const absolute = (names_host ? context.base_url.scheme + ":" : api_origin(context)) + std::string(path);
    auto joined = TRY(velmox_core::config::parse_url(absolute));
    if (joined.scheme != context.base_url.scheme || joined.host != context.base_url.host || joined.port != context.base_url.port)
        return fail("cloud service returned a cross-origin path");
    return joined;
}

std::string api_origin(CloudContext const& context)
{
    return oauth::issuer(context.base_url);
}

std::string allocation_scope(CloudContext const& context)
{
    std::string text = api_origin(context);
    // The NUL marks where the origin ends; without it "ab" with key "c" and "a" with key "bc"
    // would hash alike.
    text.push_back('\0');
    text.append(context.credential.account_key);
    return sha256_hex(text);
}

std::string sha256_hex(std::string_view bytes)
{
    // Exports are hashed here, 20 MiB at most: OpenSSL's digest, in a module of its own.
    return platform::to_hex(platform::bulk_sha256(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size())));
}

// A true answer does not promise that cloud_context succeeds, since no context is built and the
// production check is not run.
Result<bool> credential_available()
{
    auto const preferences = TRY(velmox_core::config::Preferences::load());
    return oauth::has_stored_credential(preferences.cloud);
}

}
