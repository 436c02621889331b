#include "editor/session/s3/config.hpp"

#include "core/output/script.hpp"
#include "core/text/unicode.hpp"

#include <cstdlib>
#include <fmt/core.h>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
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
    if (path.empty())
        return file;
    std::ifstream stream(path);
    std::string line;
    Section* section = nullptr;
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto const text = velmox_core::text::trim_white_space(line);
        if (text.empty() || text.front() == '#' || text.front() == ';')
            continue;
        if (text.front() == '[') {
            auto const end = text.find(']');
            section = end == std::string_view::npos ? nullptr : &file[trimmed(text.substr(1, end - 1))];
            continue;
        }
        if (!section || line.front() == ' ' || line.front() == '\t')
            continue;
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
    if (found == section->end() || found->second.empty())
        return std::nullopt;
    return found->second;
}

struct Profile {
    Section const* credentials = nullptr; // the credentials file's section
    Section const* config = nullptr;      // the config file's section

    // The credentials file wins over the config file.
    std::optional<std::string> value(std::string_view key) const
    {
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

velmox::Result<AwsCredentials> run_credential_process(std::string const& command)
{
    velmox_core::output::ScriptOptions options;
    options.time_limit = credential_process_time_limit;
    options.description = "AWS credential_process";
    auto const ran = velmox_core::output::run_shell_command(command, {}, {}, options);
    if (!ran)
        return velmox::fail("could not run the AWS credential_process", ran.error());
    if (ran->timed_out)
        return velmox::fail(fmt::format("AWS credential_process did not answer within {} seconds", credential_process_time_limit.count()));
    if (ran->exit_code != 0)
        return velmox::fail(fmt::format("AWS credential_process failed with status {}", ran->exit_code.value_or(-1)));
    auto const answer = nlohmann::json::parse(ran->standard_output, nullptr, false);
    auto const text = [&](char const* name) -> std::optional<std::string> {
        if (!answer.is_object() || !answer.contains(name) || !answer[name].is_string() || answer[name].get_ref<std::string const&>().empty())
            return std::nullopt;
        return answer[name].get<std::string>();
    };
    if (!answer.is_object() || !answer.contains("Version") || answer["Version"] != 1)
        return velmox::fail("AWS credential_process answered without \"Version\": 1");
    auto key = text("AccessKeyId");
    auto secret = text("SecretAccessKey");
    if (!key || !secret)
        return velmox::fail("AWS credential_process answered without AccessKeyId and SecretAccessKey");
    return AwsCredentials { std::move(*key), std::move(*secret), text("SessionToken") };
}

velmox::Result<AwsCredentials> load_credentials(EnvironmentLookup const& environment, Profile const& profile, bool profile_found,
    std::string const& profile_name)
{
    auto key = environment("AWS_ACCESS_KEY_ID");
    auto secret = environment("AWS_SECRET_ACCESS_KEY");
    if (key && secret)
        return AwsCredentials { std::move(*key), std::move(*secret), environment("AWS_SESSION_TOKEN") };
    if (!profile_found)
        return velmox::fail(fmt::format("could not load AWS credentials: the profile \"{}\" is in neither the config nor the credentials file",
            profile_name));
    key = profile.value("aws_access_key_id");
    secret = profile.value("aws_secret_access_key");
    if (key && secret)
        return AwsCredentials { std::move(*key), std::move(*secret), profile.value("aws_session_token") };
    if (auto command = profile.value("credential_process"))
        return TRY_CONTEXT(run_credential_process(*command), "could not load AWS credentials");
    return velmox::fail(fmt::format("could not load AWS credentials: the profile \"{}\" has no keys and no credential_process", profile_name));
}

}

EnvironmentLookup process_environment()
{
    return [](std::string_view name) -> std::optional<std::string> {
        auto const* value = std::getenv(std::string(name).c_str());
        if (!value || !*value)
            return std::nullopt;
        return std::string(value);
    };
}

AwsConfig load_aws_config(EnvironmentLookup const& environment, std::filesystem::path const& home)
{
    // Without a home there are no default files, rather than files relative to wherever we run.
    auto const default_path = [&](char const* name) { return home.empty() ? std::string() : (home / ".aws" / name).string(); };
    auto const credentials_path = environment("AWS_SHARED_CREDENTIALS_FILE").value_or(default_path("credentials"));
    auto const config_path = environment("AWS_CONFIG_FILE").value_or(default_path("config"));
    auto const credentials_file = read_ini(credentials_path);
    auto const config_file = read_ini(config_path);

    AwsConfig config;
    config.profile = environment("AWS_PROFILE").value_or("default");
    Profile profile;
    profile.credentials = find_section(credentials_file, config.profile);
    profile.config = find_section(config_file, "profile " + config.profile);
    if (!profile.config && config.profile == "default")
        profile.config = find_section(config_file, "default");
    bool const found = profile.credentials || profile.config;
    // Nothing configured at all is only a problem once credentials are needed.
    bool const explicit_profile = environment("AWS_PROFILE").has_value();

    config.credentials = load_credentials(environment, profile, found || !explicit_profile, config.profile);
    config.region = environment("AWS_REGION").or_else([&] { return environment("AWS_DEFAULT_REGION"); }).or_else([&] {
        return profile.value("region");
    }).value_or("us-east-1");
    config.endpoint_url = environment("AWS_ENDPOINT_URL_S3").or_else([&] { return environment("AWS_ENDPOINT_URL"); }).or_else([&] {
        return profile.value("endpoint_url");
    });
    return config;
}

}
