/*
 * Turns a description of where AWS credentials come from into usable keys. make_credentials picks
 * a branch by the variant's alternative: keys are handed back, a command is run, the single
 * sign-on portal is asked, or a form is posted to STS through call_sts. Assuming a role calls
 * make_credentials again for the source that signs the request, so a chain of roles is resolved
 * from its innermost source outwards. No state is kept between calls, and what a service, file or
 * command gets wrong comes back as a failure with its reason.
 */
#include "editor/session/s3/credential_sources.hpp"

#include "core/output/script.hpp"
#include "core/text/unicode.hpp"
#include "editor/session/s3/client.hpp"
#include "platform/http/http_client.hpp"

#include <fmt/core.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <sstream>

namespace velmox_editor::session::s3 {

namespace http = velmox::platform::http;

namespace {

// Credentials answers are small; anything larger is no answer of these services.
constexpr std::size_t answer_size_limit = 1 << 20;

// A missing member, a value of another type and an empty string all count as absent, so callers
// test a single optional. Checking is_object first also covers the discarded value left by a
// failed parse, which is why callers can pass a parse result straight in.
std::optional<std::string> json_text(nlohmann::json const& object, char const* name)
{
    if (!object.is_object() || !object.contains(name) || !object[name].is_string() || object[name].get_ref<std::string const&>().empty())
        return std::nullopt;
    return object[name].get<std::string>();
}

velmox::Result<std::string> read_small_file(std::filesystem::path const& path)
{
    // Binary mode keeps the bytes as stored, without line ending translation on Windows.
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return velmox::fail(fmt::format("could not open {}", path.string()));
    std::ostringstream content;
    // An empty file inserts nothing and sets the failbit of content, but str() still gives an
    // empty string.
    content << stream.rdbuf();
    return content.str();
}

velmox::Result<AwsCredentials> run_credential_process(std::string const& command)
{
    velmox_core::output::ScriptOptions options;
    options.time_limit = credential_process_time_limit;
    options.description = "AWS credential_process";
    auto const ran = velmox_core::output::run_shell_command(command, {}, {}, options);
    if (!ran)
        return velmox::fail("could not run the AWS credential_process", ran.error());
    // Tested before the exit code, so that a command ended for taking too long is reported as such
    // and not by its status.
    if (ran->timed_out)
        return velmox::fail(fmt::format("AWS credential_process did not answer within {} seconds", credential_process_time_limit.count()));
    // The exit code is optional: an absent one differs from 0, so it fails here too and is shown
    // as -1.
    if (ran->exit_code != 0)
        return velmox::fail(fmt::format("AWS credential_process failed with status {}", ran->exit_code.value_or(-1)));
    auto const answer = nlohmann::json::parse(ran->standard_output, nullptr, false);
    // Output that is not JSON parses to a discarded value and stops at is_object. The version must
    // be the number: the string "1" does not equal 1.
    if (!answer.is_object() || !answer.contains("Version") || answer["Version"] != 1)
        return velmox::fail("AWS credential_process answered without \"Version\": 1");
    auto key = json_text(answer, "AccessKeyId");
    auto secret = json_text(answer, "SecretAccessKey");
    // The message names the fields and leaves out the output, which may hold one of the two keys.
    if (!key || !secret)
        return velmox::fail("AWS credential_process answered without AccessKeyId and SecretAccessKey");
    AwsCredentials credentials { std::move(*key), std::move(*secret), json_text(answer, "SessionToken"), std::nullopt };
    // Keys without an Expiration are accepted and carry none. A text that does not parse fails the
    // call, so that keys which do end are not passed on as keys without an end.
    if (auto const expiration = json_text(answer, "Expiration")) {
        credentials.expiration = parse_timestamp(*expiration);
        if (!credentials.expiration)
            return velmox::fail("AWS credential_process answered with an Expiration that is no timestamp");
    }
    return credentials;
}

velmox::Result<http::Response> send(http::Request const& request)
{
    http::AgentOptions options;
    options.user_agent = "Velmox";
    // Bearer tokens and signed forms go out through here; refusing redirects keeps them from being
    // carried on to another address.
    options.redirects = http::Redirects::Refuse;
    options.max_body_bytes = answer_size_limit;
    options.connect_timeout = std::chrono::seconds(10);
    options.timeout = std::chrono::seconds(60);
    auto agent = TRY(http::Agent::create(std::move(options)));
    return agent.send(request);
}

std::string sign_in_advice(std::string const& profile)
{
    return profile == "default" ? "run \"aws sso login\"" : fmt::format("run \"aws sso login --profile {}\"", profile);
}

// Trades the cached token for role credentials. The token is judged locally first, so a missing,
// unreadable or expired one gives the advice to sign in without a request being sent.
velmox::Result<AwsCredentials> single_sign_on(CredentialSource::SingleSignOn const& sso, WallClock const& now)
{
    auto const advice = sign_in_advice(sso.profile);
    std::error_code error;
    // With an error_code, exists returns false where it would otherwise throw, so a path that
    // cannot be examined counts as having no token.
    if (sso.token_file.empty() || !std::filesystem::exists(sso.token_file, error))
        return velmox::fail(fmt::format("there is no single sign-on token for the profile \"{}\"; {}", sso.profile, advice));
    auto const text = TRY(read_small_file(sso.token_file));
    auto const cached = nlohmann::json::parse(text, nullptr, false);
    auto token = json_text(cached, "accessToken");
    auto const expires = json_text(cached, "expiresAt");
    auto const expires_at = expires ? parse_timestamp(*expires) : std::nullopt;
    if (!token || !expires_at)
        return velmox::fail(fmt::format("the single sign-on token for the profile \"{}\" cannot be read; {}", sso.profile, advice));
    // The end itself is already too late: a token expiring at 12:00:00 is refused at 12:00:00 and
    // accepted at 11:59:59.
    if (*expires_at <= now())
        return velmox::fail(fmt::format("the single sign-on token for the profile \"{}\" has expired; {}", sso.profile, advice));

    auto const endpoint = TRY(parse_endpoint(sso.portal.url, "single sign-on"));
    auto const url = fmt::format("https://{}{}/federation/credentials?{}", endpoint.authority, uri_encode(endpoint.base_path, true),
        canonical_query({ { "account_id", sso.account_id }, { "role_name", sso.role_name } }));
    http::Request request { http::Method::Get, url, { { "x-amz-sso_bearer_token", std::move(*token) } }, std::nullopt };
    auto const response = TRY_CONTEXT(send(request), "could not reach the single sign-on portal");
    auto const answer = nlohmann::json::parse(response.body, nullptr, false);
    // These two statuses are split from the other failures because signing in again can cure them,
    // so only they carry the advice.
    if (response.status == 401 || response.status == 403)
        return velmox::fail(fmt::format("the single sign-on portal refused the token for the profile \"{}\" (status {}); {}", sso.profile,
            response.status, advice));
    if (response.status < 200 || response.status >= 300) {
        auto const code = response.header("x-amzn-ErrorType").value_or("");
        // The field is looked up in both spellings; a body that is not JSON has neither and leaves
        // the text empty.
        return velmox::fail(fmt::format("the single sign-on portal answered with status {}: {}: {}", response.status, code,
            json_text(answer, "message").value_or(json_text(answer, "Message").value_or(""))));
    }
    // Without roleCredentials this is a null value, in which json_text finds no keys, so the check
    // below fails the call.
    auto const role = answer.is_object() && answer.contains("roleCredentials") ? answer["roleCredentials"] : nlohmann::json();
    auto key = json_text(role, "accessKeyId");
    auto secret = json_text(role, "secretAccessKey");
    if (!key || !secret || !role.contains("expiration") || !role["expiration"].is_number_integer())
        return velmox::fail("the single sign-on portal answered without role credentials");
    // The portal counts in milliseconds since the epoch, where the other sources give a timestamp
    // as text: 1700000000000 is 2023-11-14 22:13:20 UTC.
    auto const expiration = std::chrono::system_clock::time_point(std::chrono::milliseconds(role["expiration"].get<std::int64_t>()));
    return AwsCredentials { std::move(*key), std::move(*secret), json_text(role, "sessionToken"), expiration };
}

// Unlike json_text, this tells a missing element (none) from an empty one (an empty string).
std::optional<std::string> child_text(pugi::xml_node node, char const* name)
{
    auto const child = node.child(name);
    if (!child)
        return std::nullopt;
    return std::string(child.text().get());
}

// One call of the STS query interface, signed with `signer` when there is one (a web
// identity call carries its token instead).
velmox::Result<AwsCredentials> call_sts(ServiceAddress const& sts, std::string const& action, QueryParameters form,
    AwsCredentials const* signer)
{
    form.emplace_back("Action", action);
    form.emplace_back("Version", "2011-06-15");
    // Built once and used for both the hash and the request, because the signature holds only for
    // exactly these bytes.
    auto const body = canonical_query(form);
    auto const endpoint = TRY(parse_endpoint(sts.url, "STS"));
    // An empty base path gives "/", and "/sts" would give "/sts/".
    auto const path = endpoint.base_path + "/";
    auto const date = amz_date_now();
    std::vector<std::pair<std::string, std::string>> headers { { "Host", endpoint.authority },
        { "Content-Type", "application/x-www-form-urlencoded; charset=utf-8" }, { "X-Amz-Date", date } };
    http::Request request { http::Method::Post, fmt::format("https://{}{}", endpoint.authority, uri_encode(path, true)), {}, body };
    if (signer) {
        // Temporary keys are accepted only along with their session token. It joins the list
        // before signing so that the signature covers it; Authorization is added afterwards, as it
        // holds the signature itself.
        if (signer->session_token)
            headers.emplace_back("X-Amz-Security-Token", *signer->session_token);
        auto const signature = authorization({ "POST", path, {}, headers, sha256_hex(body) }, *signer, sts.region, date, "sts");
        headers.emplace_back("Authorization", signature);
    }
    // The strings are moved out, so this has to follow the signing, which reads the same list.
    for (auto& [name, value] : headers)
        request.headers.push_back({ std::move(name), std::move(value) });
    auto const response = TRY_CONTEXT(send(request), "could not reach STS");

    pugi::xml_document document;
    // A failed parse is not returned at once: with an error status, that status is still worth
    // reporting when the body is not XML.
    bool const parsed = static_cast<bool>(document.load_buffer(response.body.data(), response.body.size()));
    if (response.status < 200 || response.status >= 300) {
        auto const error = document.child("ErrorResponse").child("Error");
        if (!parsed || !error)
            return velmox::fail(fmt::format("STS answered with status {}", response.status));
        return velmox::fail(fmt::format("STS answered with status {}: {}: {}", response.status, child_text(error, "Code").value_or(""),
            child_text(error, "Message").value_or("")));
    }
    // pugixml gives an empty node for a missing child, so the chain needs no checks between its
    // steps. For "AssumeRole" it walks AssumeRoleResponse, AssumeRoleResult, Credentials.
    auto const credentials
        = document.child((action + "Response").c_str()).child((action + "Result").c_str()).child("Credentials");
    auto key = child_text(credentials, "AccessKeyId");
    auto secret = child_text(credentials, "SecretAccessKey");
    auto token = child_text(credentials, "SessionToken");
    auto const expiration_text = child_text(credentials, "Expiration");
    auto const expiration = expiration_text ? parse_timestamp(*expiration_text) : std::nullopt;
    // Keys from STS are temporary, so the session token and the expiration are required here,
    // while the portal and a credential_process may leave out the session token.
    if (!parsed || !key || !secret || !token || !expiration)
        return velmox::fail("STS answered without credentials");
    return AwsCredentials { std::move(*key), std::move(*secret), std::move(*token), expiration };
}

velmox::Result<AwsCredentials> web_identity(CredentialSource::WebIdentity const& identity)
{
    auto const read = read_small_file(identity.token_file);
    if (!read)
        return velmox::fail("could not read the web identity token", read.error());
    // A line break at the end of the file would otherwise be sent as part of the token; a file of
    // white space alone counts as empty.
    auto token = std::string(velmox_core::text::trim_white_space(*read));
    if (token.empty())
        return velmox::fail(fmt::format("the web identity token file {} is empty", identity.token_file.string()));
    auto made = call_sts(identity.sts, "AssumeRoleWithWebIdentity",
        { { "RoleArn", identity.role_arn }, { "RoleSessionName", identity.session_name }, { "WebIdentityToken", std::move(token) } }, nullptr);
    if (!made)
        return velmox::fail(fmt::format("could not assume the role {} with a web identity", identity.role_arn), std::move(made.error()));
    return made;
}

velmox::Result<AwsCredentials> assume_role(CredentialSource::AssumeRole const& role, WallClock const& now)
{
    // The source pointer must be set, as it is dereferenced without a test. If its credentials
    // cannot be made, that failure is returned as it is and STS is not asked.
    auto const source = TRY(make_credentials(*role.source, now));
    QueryParameters form { { "RoleArn", role.role_arn }, { "RoleSessionName", role.session_name } };
    // Optional settings are left out of the form when unset, not sent as empty values.
    if (role.external_id)
        form.emplace_back("ExternalId", *role.external_id);
    if (role.duration_seconds)
        form.emplace_back("DurationSeconds", *role.duration_seconds);
    auto made = call_sts(role.sts, "AssumeRole", std::move(form), &source);
    if (!made)
        return velmox::fail(fmt::format("could not assume the role {}", role.role_arn), std::move(made.error()));
    return made;
}

}

velmox::Result<AwsCredentials> make_credentials(CredentialSource const& source, WallClock const& now)
{
    if (auto const* keys = std::get_if<CredentialSource::Keys>(&source.value))
        return keys->credentials;
    if (auto const* process = std::get_if<CredentialSource::Process>(&source.value))
        return run_credential_process(process->command);
    if (auto const* sso = std::get_if<CredentialSource::SingleSignOn>(&source.value))
        return single_sign_on(*sso, now);
    if (auto const* identity = std::get_if<CredentialSource::WebIdentity>(&source.value))
        return web_identity(*identity);
    // A new alternative needs its own branch above this line: std::get throws
    // std::bad_variant_access for anything but AssumeRole.
    return assume_role(std::get<CredentialSource::AssumeRole>(source.value), now);
}

}
