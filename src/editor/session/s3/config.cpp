/*
 * Reads the AWS environment variables and the two INI files, and settles the profile, region,
 * endpoint and credentials of an AwsConfig. load_aws_config parses both files and hands them to a
 * Planner, which decides, without contacting a service, where the credentials come from and
 * describes that as a CredentialSource; make_credentials then turns the source into credentials.
 * Sources can nest, since an assumed role holds the source that signs for it. Planning errors and
 * failed credentials are stored in the config, not returned, so the region and endpoint remain
 * usable. Profiles are pointers into the parsed files, which must outlive them.
 */
#include "editor/session/s3/config.hpp"

#include "editor/session/s3/names.hpp"
#include "platform/digest.hpp"
#include "core/text/unicode.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/core.h>
#include <fstream>
#include <map>
#include <sstream>

namespace velmox_editor::session::s3 {

namespace {

// One section of an INI file: its keys and values.
using Section = std::map<std::string, std::string, std::less<>>;
// Sections by their header's text, "profile work" or "work".
using IniFile = std::map<std::string, Section, std::less<>>;

std::string trimmed(std::string_view text)
{
    return std::string(velmox_core::text::trim_white_space(text));
}

// The AWS files' dialect: "[section]", "key = value", "#" and ";" comment lines, and indented
// lines that continue a nested key (skipped: nothing read here is nested).
IniFile read_ini(std::filesystem::path const& path)
{
    IniFile file;
    // No path and a file that cannot be opened have the same result: no sections. A missing file
    // is therefore not an error here.
    if (path.empty())
        return file;
    std::ifstream stream(path);
    std::string line;
    Section* section = nullptr;
    while (std::getline(stream, line)) {
        // getline removes only "\n", so files with Windows line ends would keep a "\r".
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto const text = velmox_core::text::trim_white_space(line);
        if (text.empty() || text.front() == '#' || text.front() == ';')
            continue;
        if (text.front() == '[') {
            auto const end = text.find(']');
            // A header that repeats an earlier name continues the same section, and later values
            // replace earlier ones. Without a closing bracket `section` becomes null, so the lines
            // below it are skipped and do not land in the section before. The pointer stays valid
            // as sections are added, because std::map never moves its elements.
            section = end == std::string_view::npos ? nullptr : &file[trimmed(text.substr(1, end - 1))];
            continue;
        }
        // Indentation is tested on `line`, since `text` has already lost it. Keys before the first
        // header are skipped too.
        if (!section || line.front() == ' ' || line.front() == '\t')
            continue;
        // Only the first "=" separates, so a value may contain more of them: "key = ab=" gives
        // "ab=".
        auto const equals = text.find('=');
        if (equals == std::string_view::npos)
            continue;
        (*section)[trimmed(text.substr(0, equals))] = trimmed(text.substr(equals + 1));
    }
    return file;
}

std::optional<std::string> value_of(Section const* section, std::string_view key)
{
    if (!section)
        return std::nullopt;
    auto const found = section->find(key);
    // An empty value counts as absent, so "region =" lets the next place be asked. Callers can
    // rely on a found value having at least one character.
    if (found == section->end() || found->second.empty())
        return std::nullopt;
    return found->second;
}

// One profile as seen through both files. It owns nothing: the pointers lead into the IniFile
// maps, and either may be null.
struct Profile {
    Section const* credentials = nullptr; // the credentials file's section
    Section const* config = nullptr;      // the config file's section

    // The credentials file wins over the config file.
    std::optional<std::string> value(std::string_view key) const
    {
        // Each key is looked up on its own, so a profile may have its keys in one file and its
        // region or role in the other.
        if (auto found = value_of(credentials, key))
            return found;
        return value_of(config, key);
    }
};

Section const* find_section(IniFile const& file, std::string const& name)
{
    auto const found = file.find(name);
    return found == file.end() ? nullptr : &found->second;
}

// The profile's sections, both absent when it is in neither file.
Profile find_profile(IniFile const& credentials_file, IniFile const& config_file, std::string const& name)
{
    Profile profile;
    profile.credentials = find_section(credentials_file, name);
    // The config file writes "[profile work]" where the credentials file writes "[work]". Only the
    // default profile may also stand there without the prefix, and "[profile default]" wins when
    // both exist.
    profile.config = find_section(config_file, "profile " + name);
    if (!profile.config && name == "default")
        profile.config = find_section(config_file, "default");
    return profile;
}

std::optional<AwsCredentials> written_keys(Profile const& profile)
{
    auto key = profile.value("aws_access_key_id");
    auto secret = profile.value("aws_secret_access_key");
    // Half a pair is treated as no keys at all, so the search goes on to the next source. The
    // session token is optional.
    if (!key || !secret)
        return std::nullopt;
    return AwsCredentials { std::move(*key), std::move(*secret), profile.value("aws_session_token"), std::nullopt };
}

std::optional<AwsCredentials> environment_keys(EnvironmentLookup const& environment)
{
    auto key = environment("AWS_ACCESS_KEY_ID");
    auto secret = environment("AWS_SECRET_ACCESS_KEY");
    // As with written keys, one variable without the other counts as nothing set.
    if (!key || !secret)
        return std::nullopt;
    return AwsCredentials { std::move(*key), std::move(*secret), environment("AWS_SESSION_TOKEN"), std::nullopt };
}

CredentialSourcePtr source_of(CredentialSource::Keys keys)
{
    return std::make_shared<CredentialSource const>(CredentialSource { std::move(keys) });
}

// A role as the profile names it, with its STS answers signed by the source's credentials.
bool assumes_role(Profile const& profile)
{
    // A role beside a web identity token file is assumed with that token instead.
    return profile.value("role_arn") && !profile.value("web_identity_token_file");
}

bool uses_single_sign_on(Profile const& profile)
{
    // One of these keys is enough to choose single sign-on. An incomplete set then fails in
    // Planner::single_sign_on with a message about what is missing, and does not fall through to
    // another source.
    return profile.value("sso_session") || profile.value("sso_start_url") || profile.value("sso_account_id") || profile.value("sso_role_name");
}

// Works out where the selected profile's credentials come from, following source_profile
// through other profiles, before anything is asked of a service.
class Planner {
public:
    // The environment and both files are held by reference and must outlive the planner; the rest
    // is copied or moved in.
    Planner(EnvironmentLookup const& environment, IniFile const& credentials_file, IniFile const& config_file,
        std::filesystem::path const& home, std::string selected, std::string region, std::optional<std::string> endpoint)
        : m_environment(environment)
        , m_credentials_file(credentials_file)
        , m_config_file(config_file)
        , m_home(home)
        , m_selected(std::move(selected))
        , m_region(std::move(region))
        , m_endpoint(std::move(endpoint))
    {
    }

    // None when neither file has the profile, which plan() and from_source_profile() report in
    // different words.
    std::optional<Profile> profile(std::string const& name) const
    {
        auto const found = find_profile(m_credentials_file, m_config_file, name);
        if (!found.credentials && !found.config)
            return std::nullopt;
        return found;
    }

    // Keys in the environment come first, except for a selected profile whose role takes
    // them as its source: that profile was chosen for the role.
    velmox::Result<CredentialSourcePtr> plan(bool explicit_profile) const
    {
        // May be none, for instance when nothing is configured. That alone is no error: the
        // environment can still supply keys or a web identity.
        auto const selected = profile(m_selected);
        bool const role_from_environment
            = selected && assumes_role(*selected) && selected->value("credential_source") == "Environment";
        // Keys in the environment win even over a profile chosen by AWS_PROFILE. In the exception
        // they are not lost: role() picks them up through from_credential_source and signs the
        // role request with them.
        if (auto keys = environment_keys(m_environment); keys && !role_from_environment)
            return source_of({ std::move(*keys) });
        // Only a profile that was asked for by name has to exist. A missing "default" goes on to
        // direct(), which can still find a web identity in the environment.
        if (!selected && explicit_profile)
            return velmox::fail(fmt::format("the profile \"{}\" is in neither the config nor the credentials file", m_selected));
        // The chain of visited profiles starts with the selected one, so a source_profile that
        // leads back to it is recognised.
        if (selected && assumes_role(*selected))
            return role(m_selected, *selected, { m_selected });
        return direct(m_selected, selected);
    }

private:
    // What a profile holds itself: single sign-on, a web identity token, a credential_process
    // or keys, in that order. Only the selected profile takes a web identity from the
    // environment.
    velmox::Result<CredentialSourcePtr> direct(std::string const& name, std::optional<Profile> const& profile) const
    {
        if (profile && uses_single_sign_on(*profile))
            return single_sign_on(name, *profile);
        // A source profile never matches here, because from_source_profile stops at names already
        // visited and the selected one is always among them. The web identity variables thus
        // describe the selected profile only.
        bool const selected = name == m_selected;
        auto const from_profile = [&](char const* key) { return profile ? profile->value(key) : std::nullopt; };
        // The variable wins over the profile's key, and each setting is resolved separately: the
        // token file may come from the environment and the role from the profile.
        auto const from_either = [&](char const* variable, char const* key) {
            return (selected ? m_environment(variable) : std::nullopt).or_else([&] { return from_profile(key); });
        };
        if (auto token_file = from_either("AWS_WEB_IDENTITY_TOKEN_FILE", "web_identity_token_file")) {
            // Once a token file is found the choice is made: a missing role is an error, and the
            // process or keys after it are not tried.
            auto role_arn = from_either("AWS_ROLE_ARN", "role_arn");
            if (!role_arn)
                return velmox::fail("a web identity token file is set, but no role_arn or AWS_ROLE_ARN");
            auto const sts = TRY(sts_address());
            auto session_name = from_either("AWS_ROLE_SESSION_NAME", "role_session_name").value_or(generated_session_name());
            return std::make_shared<CredentialSource const>(
                CredentialSource { CredentialSource::WebIdentity { std::move(*token_file), std::move(*role_arn), std::move(session_name), sts } });
        }
        if (auto command = from_profile("credential_process"))
            return std::make_shared<CredentialSource const>(CredentialSource { CredentialSource::Process { std::move(*command) } });
        if (auto keys = profile ? written_keys(*profile) : std::nullopt)
            return source_of({ std::move(*keys) });
        // Reached also when there is no such profile at all, as on a machine without any AWS
        // setup.
        return velmox::fail(fmt::format(
            "the profile \"{}\" has no credentials: no keys, credential_process, role, single sign-on or web identity", name));
    }

    velmox::Result<CredentialSourcePtr> single_sign_on(std::string const& name, Profile const& profile) const
    {
        // Turns an absent setting into an error that names both the key and the place where it was
        // expected, so the TRY calls below can stop at the first one missing.
        auto const required = [&](std::optional<std::string> value, char const* key, std::string const& where) -> velmox::Result<std::string> {
            if (!value)
                return velmox::fail(fmt::format("{} has no {}", where, key));
            return std::move(*value);
        };
        auto const profile_name = fmt::format("the profile \"{}\"", name);
        auto account_id = profile.value("sso_account_id");
        auto role_name = profile.value("sso_role_name");
        // These two belong to the profile in either form; only the start URL and region can come
        // from a shared sso-session section.
        if (!account_id || !role_name)
            return velmox::fail(fmt::format("{} uses single sign-on without sso_account_id and sso_role_name", profile_name));
        std::string start_url;
        std::string sso_region;
        std::string cache_key;
        // With sso_session the settings come from the "[sso-session name]" section of the config
        // file; the credentials file is not searched for it. Without it the profile has to carry
        // them itself.
        if (auto session = profile.value("sso_session")) {
            auto const where = fmt::format("the sso-session \"{}\"", *session);
            auto const* section = find_section(m_config_file, "sso-session " + *session);
            if (!section)
                return velmox::fail(fmt::format("{} named by {} is not in the config file", where, profile_name));
            start_url = TRY(required(value_of(section, "sso_start_url"), "sso_start_url", where));
            sso_region = TRY(required(value_of(section, "sso_region"), "sso_region", where));
            // A profile may repeat its session's settings, but not contradict them.
            if (profile.value("sso_start_url").value_or(start_url) != start_url || profile.value("sso_region").value_or(sso_region) != sso_region)
                return velmox::fail(fmt::format("{} and {} name different single sign-on settings", profile_name, where));
            // The cached token's file name is derived from the session's name here, and from the
            // start URL in the older form below. Taking the wrong one would look for a file that
            // the login never wrote.
            cache_key = *session;
        } else {
            start_url = TRY(required(profile.value("sso_start_url"), "sso_start_url", profile_name));
            sso_region = TRY(required(profile.value("sso_region"), "sso_region", profile_name));
            cache_key = start_url;
        }
        // Checked before it is put into the portal's host name.
        if (!validate_region(sso_region))
            return velmox::fail(fmt::format("the single sign-on region \"{}\" is invalid", sso_region));
        // Where `aws sso login` caches the session's token.
        auto token_file = m_home.empty() ? std::filesystem::path()
                                         : m_home / ".aws" / "sso" / "cache" / (velmox::platform::sha1_hex(cache_key) + ".json");
        // The service's own variable comes first, then the endpoint set for all services, then the
        // public address for the single sign-on region, which may differ from the S3 region.
        auto portal_url = m_environment("AWS_ENDPOINT_URL_SSO").or_else([&] { return m_endpoint; }).value_or(
            fmt::format("https://portal.sso.{}.amazonaws.com", sso_region));
        return std::make_shared<CredentialSource const>(CredentialSource { CredentialSource::SingleSignOn {
            name, std::move(token_file), std::move(*account_id), std::move(*role_name), { std::move(portal_url), std::move(sso_region) } } });
    }

    // Builds the source for a profile that assumes a role, recursing through its source profiles.
    // Callers must have checked assumes_role, since role_arn is dereferenced without a test.
    // `visited` holds the profiles from the selected one down to this one, and is passed by value
    // so that each step extends its own copy.
    velmox::Result<CredentialSourcePtr> role(std::string const& name, Profile const& profile, std::vector<std::string> visited) const
    {
        auto role_arn = *profile.value("role_arn");
        // Refused before the source is worked out, so this message is given even when the rest of
        // the profile is wrong too.
        if (profile.value("mfa_serial"))
            return velmox::fail(fmt::format("the profile \"{}\" asks for a multi-factor authentication code (mfa_serial), which the editor "
                                            "cannot prompt for; choose a profile without mfa_serial",
                name));
        auto const source_profile = profile.value("source_profile");
        auto const credential_source = profile.value("credential_source");
        // Exactly one of the two must say who signs the role request; both or neither is an error.
        if (source_profile && credential_source)
            return velmox::fail(fmt::format("the profile \"{}\" has both source_profile and credential_source", name));
        if (!source_profile && !credential_source)
            return velmox::fail(fmt::format("the profile \"{}\" has role_arn without source_profile or credential_source", name));
        auto const source = TRY(credential_source ? from_credential_source(name, *credential_source)
                                                  : from_source_profile(name, profile, *source_profile, std::move(visited)));
        auto const sts = TRY(sts_address());
        std::optional<std::string> duration = profile.value("duration_seconds");
        // Only the characters are checked, and the value stays text. It cannot be empty here,
        // because an empty value counts as absent; "1h" is refused.
        if (duration && !std::ranges::all_of(*duration, [](char c) { return c >= '0' && c <= '9'; }))
            return velmox::fail(fmt::format("the duration_seconds of the profile \"{}\" is not a number of seconds", name));
        return std::make_shared<CredentialSource const>(CredentialSource { CredentialSource::AssumeRole { std::move(role_arn),
            profile.value("role_session_name").value_or(generated_session_name()), profile.value("external_id"), std::move(duration),
            source, sts } });
    }

    velmox::Result<CredentialSourcePtr> from_credential_source(std::string const& name, std::string const& credential_source) const
    {
        if (credential_source == "Environment") {
            auto keys = environment_keys(m_environment);
            if (!keys)
                return velmox::fail(fmt::format(
                    "the profile \"{}\" takes its source credentials from the environment, but AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY are not set",
                    name));
            return source_of({ std::move(*keys) });
        }
        if (credential_source == "Ec2InstanceMetadata" || credential_source == "EcsContainer")
            return velmox::fail(fmt::format("the profile \"{}\" takes its source credentials from {}, which a desktop does not have", name,
                credential_source));
        return velmox::fail(fmt::format("the profile \"{}\" has an unknown credential_source \"{}\"", name, credential_source));
    }

    // Finds the credentials that sign for the role of `name`. The chain ends at a profile with
    // keys or without a role, and otherwise goes back to role() with this profile added to
    // `visited`.
    velmox::Result<CredentialSourcePtr> from_source_profile(std::string const& name, Profile const& profile, std::string const& source_name,
        std::vector<std::string> visited) const
    {
        if (std::ranges::find(visited, source_name) != visited.end()) {
            // A profile may sign its own role with its own keys.
            if (source_name == name) {
                if (auto keys = written_keys(profile))
                    return source_of({ std::move(*keys) });
            }
            // Adding the repeated name closes the loop in the message: if "a" names "b" and "b"
            // names "a", it reads "a -> b -> a".
            visited.push_back(source_name);
            std::string chain;
            for (auto const& visited_name : visited)
                chain += (chain.empty() ? "" : " -> ") + visited_name;
            return velmox::fail(fmt::format("the profiles {} name each other as source_profile in a cycle", chain));
        }
        auto const source = this->profile(source_name);
        if (!source)
            return velmox::fail(fmt::format("the source_profile \"{}\" of the profile \"{}\" is in neither the config nor the credentials file",
                source_name, name));
        // Keys written in the source profile end the chain, even beside a role of its own.
        if (written_keys(*source) || !assumes_role(*source))
            return direct(source_name, source);
        // Must happen before the recursion; without it a cycle of profiles would never end.
        visited.push_back(source_name);
        return role(source_name, *source, std::move(visited));
    }

    velmox::Result<ServiceAddress> sts_address() const
    {
        // A configured endpoint is used as it stands, with the region passed along beside it. Only
        // the default address builds the region into a host name, so only then is it checked.
        if (auto url = m_environment("AWS_ENDPOINT_URL_STS").or_else([&] { return m_endpoint; }))
            return ServiceAddress { std::move(*url), m_region };
        if (!validate_region(m_region))
            return velmox::fail(fmt::format("the region \"{}\" is invalid", m_region));
        return ServiceAddress { fmt::format("https://sts.{}.amazonaws.com", m_region), m_region };
    }

    // The current Unix time in seconds tells sessions apart, as in "velmox-1700000000". Two made
    // within the same second share a name.
    static std::string generated_session_name()
    {
        return fmt::format("velmox-{}", std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    }

    EnvironmentLookup const& m_environment;
    IniFile const& m_credentials_file;
    IniFile const& m_config_file;
    std::filesystem::path m_home;
    std::string m_selected;
    std::string m_region;
    // AWS_ENDPOINT_URL or the selected profile's endpoint_url: every service's.
    std::optional<std::string> m_endpoint;
};

}

EnvironmentLookup process_environment()
{
    return [](std::string_view name) -> std::optional<std::string> {
        // getenv needs a terminated string, which a string_view does not promise, hence the copy.
        // A variable set to nothing counts as unset, so the or_else and value_or chains move on to
        // their next choice.
        auto const* value = std::getenv(std::string(name).c_str());
        if (!value || !*value)
            return std::nullopt;
        return std::string(value);
    };
}

WallClock system_clock()
{
    return [] { return std::chrono::system_clock::now(); };
}

AwsConfig load_aws_config(EnvironmentLookup const& environment, std::filesystem::path const& home, WallClock const& now)
{
    // Without a home there are no default files, rather than files relative to wherever we run.
    auto const default_path = [&](char const* name) { return home.empty() ? std::string() : (home / ".aws" / name).string(); };
    // A path variable replaces the default file and is not added to it: if it names a missing
    // file, the one in the home directory is not read.
    auto const credentials_path = environment("AWS_SHARED_CREDENTIALS_FILE").value_or(default_path("credentials"));
    auto const config_path = environment("AWS_CONFIG_FILE").value_or(default_path("config"));
    auto const credentials_file = read_ini(credentials_path);
    auto const config_file = read_ini(config_path);

    AwsConfig config;
    config.profile = environment("AWS_PROFILE").value_or("default");
    auto const profile = find_profile(credentials_file, config_file, config.profile);
    // The first that is set wins: AWS_REGION, AWS_DEFAULT_REGION, the profile's region, then
    // us-east-1. The text is not checked here; S3Client::create and the planner do that where they
    // use it.
    config.region = environment("AWS_REGION").or_else([&] { return environment("AWS_DEFAULT_REGION"); }).or_else([&] {
        return profile.value("region");
    }).value_or("us-east-1");
    // Kept apart from the S3 endpoint because the planner uses it for STS and single sign-on.
    // AWS_ENDPOINT_URL_S3 must not reach those services.
    auto const any_service_endpoint = environment("AWS_ENDPOINT_URL").or_else([&] { return profile.value("endpoint_url"); });
    config.endpoint_url = environment("AWS_ENDPOINT_URL_S3").or_else([&] { return any_service_endpoint; });

    // Holds references to the two files above, which live until this function returns. The
    // finished plan does not refer to them.
    Planner const planner(environment, credentials_file, config_file, home, config.profile, config.region, any_service_endpoint);
    // Nothing configured at all is only a problem once credentials are needed.
    auto planned = planner.plan(environment("AWS_PROFILE").has_value());
    if (!planned) {
        config.credentials = velmox::fail("could not load AWS credentials", std::move(planned.error()));
        return config;
    }
    // The plan is carried out right away, so for sources other than keys this can take a while or
    // fail.
    auto made = make_credentials(**planned, now);
    config.credentials = made ? velmox::Result<AwsCredentials>(std::move(*made))
                              : velmox::Result<AwsCredentials>(velmox::fail("could not load AWS credentials", std::move(made.error())));
    // Written or environment keys have nothing to renew, so no source is kept for them. Other
    // sources are stored even when making the credentials has just failed. The plan is moved from
    // here, so this has to come after make_credentials.
    if (!std::holds_alternative<CredentialSource::Keys>((*planned)->value))
        config.source = std::move(*planned);
    return config;
}

}
