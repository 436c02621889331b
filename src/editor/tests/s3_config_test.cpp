/*
 * Checks which credentials, region and endpoint load_aws_config settles on for a given environment
 * and home directory. The environment is a plain map wrapped by lookup, and the home is a
 * temporary directory, so each expectation can be worked out from the constants here. One test
 * runs a table of environments over the same pair of files; the other leaves both the files and
 * the environment out and checks the defaults. Credentials may fail on their own: region and
 * endpoint are expected to be right even then.
 */
#include "editor/session/s3/config.hpp"

#include "support/support.hpp"

#include <gtest/gtest.h>
#include <map>

namespace velmox_editor::session::s3 {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;

// The returned function owns the map, so it stays usable after the caller's copy is gone. A
// variable set to an empty string is reported as unset, and the map's transparent comparison lets
// a string_view be looked up without building a string.
EnvironmentLookup lookup(Variables variables)
{
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        auto const found = variables.find(name);
        if (found == variables.end() || found->second.empty())
            return std::nullopt;
        return found->second;
    };
}

// Spaces around the equals sign are present in some entries and absent in others, and both forms
// must parse. A section here is named by the bare profile, "work", while the config file below
// writes "profile work"; the two must be matched as one profile.
constexpr char const* credentials_file = R"([default]
aws_access_key_id = DEFAULTKEY
aws_secret_access_key = defaultsecret

[work]
aws_access_key_id=WORKKEY
aws_secret_access_key=worksecret
aws_session_token = worktoken
)";

// The credentials file wins over the config file's keys; nested settings are skipped.
constexpr char const* config_file = R"(# the user's own notes
[default]
region = eu-central-1

[profile work]
region = ap-south-1
aws_access_key_id = CONFIGKEY
aws_secret_access_key = configsecret
endpoint_url = https://work.example.test
s3 =
  addressing_style = path

[profile tool]
credential_process = printf '{"Version": 1, "AccessKeyId": "TOOLKEY", "SecretAccessKey": "toolsecret", "SessionToken": "tooltoken"}'

[profile keys-only]
credential_process = printf '{"Version": 1, "AccessKeyId": "TOOLKEY", "SecretAccessKey": "toolsecret"}'

[profile wrong-version]
credential_process = printf '{"Version": 2, "AccessKeyId": "TOOLKEY", "SecretAccessKey": "toolsecret"}'

[profile failing]
credential_process = echo 'no session' >&2; exit 3

[profile empty]
region = sa-east-1
)";

// The cases fix an order of precedence for each setting. Keys come from the environment, then the
// credentials file, then credential_process; the region from AWS_REGION, AWS_DEFAULT_REGION, the
// profile, then us-east-1; the endpoint from AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL, the profile,
// then none.
TEST(S3Config, FollowsTheStandardChain)
{
    velmox::test::TempHome home;
    velmox::test::write_file(home.path() / ".aws" / "credentials", credentials_file);
    velmox::test::write_file(home.path() / ".aws" / "config", config_file);
    // These two lie outside .aws and use values found nowhere else, so OTHERKEY or us-west-1 in a
    // result proves that the path in the environment variable was followed.
    velmox::test::write_file(home.path() / "elsewhere-credentials", "[default]\naws_access_key_id = OTHERKEY\naws_secret_access_key = othersecret\n");
    velmox::test::write_file(home.path() / "elsewhere-config", "[default]\nregion = us-west-1\n");

    struct Case {
        char const* name;
        Variables environment;
        // Also chooses the branch taken in the loop: without a value, loading must fail with
        // exactly the text in error.
        std::optional<AwsCredentials> credentials;
        std::string_view error; // when there are none
        std::string_view region;
        // Without a value, no endpoint may be reported at all, which is not the same as an empty
        // one.
        std::optional<std::string_view> endpoint;
    };
    // Built after the files because the last case needs paths under home. As an example, ENVKEY
    // without its secret must not be paired with defaultsecret: the lone id is dropped and both
    // halves come from the default profile.
    Case const cases[] = {
        { "default profile", {}, AwsCredentials { "DEFAULTKEY", "defaultsecret", std::nullopt }, "", "eu-central-1", std::nullopt },
        { "environment over profile", { { "AWS_ACCESS_KEY_ID", "ENVKEY" }, { "AWS_SECRET_ACCESS_KEY", "envsecret" }, { "AWS_SESSION_TOKEN", "envtoken" } },
            AwsCredentials { "ENVKEY", "envsecret", "envtoken" }, "", "eu-central-1", std::nullopt },
        { "a key id alone is no credential", { { "AWS_ACCESS_KEY_ID", "ENVKEY" } }, AwsCredentials { "DEFAULTKEY", "defaultsecret", std::nullopt }, "",
            "eu-central-1", std::nullopt },
        { "AWS_PROFILE", { { "AWS_PROFILE", "work" } }, AwsCredentials { "WORKKEY", "worksecret", "worktoken" }, "", "ap-south-1",
            "https://work.example.test" },
        { "credential_process", { { "AWS_PROFILE", "tool" } }, AwsCredentials { "TOOLKEY", "toolsecret", "tooltoken" }, "", "us-east-1",
            std::nullopt },
        { "credential_process without a token", { { "AWS_PROFILE", "keys-only" } }, AwsCredentials { "TOOLKEY", "toolsecret", std::nullopt }, "",
            "us-east-1", std::nullopt },
        { "credential_process of another version", { { "AWS_PROFILE", "wrong-version" } }, std::nullopt,
            "could not load AWS credentials: AWS credential_process answered without \"Version\": 1", "us-east-1", std::nullopt },
        { "failing credential_process", { { "AWS_PROFILE", "failing" } }, std::nullopt,
            "could not load AWS credentials: AWS credential_process failed with status 3", "us-east-1", std::nullopt },
        { "profile without keys", { { "AWS_PROFILE", "empty" } }, std::nullopt,
            "could not load AWS credentials: the profile \"empty\" has no credentials: no keys, credential_process, role, single sign-on or web identity", "sa-east-1", std::nullopt },
        { "unknown profile", { { "AWS_PROFILE", "nobody" } }, std::nullopt,
            "could not load AWS credentials: the profile \"nobody\" is in neither the config nor the credentials file", "us-east-1",
            std::nullopt },
        { "AWS_REGION first", { { "AWS_REGION", "us-west-2" }, { "AWS_DEFAULT_REGION", "ca-central-1" }, { "AWS_PROFILE", "work" } },
            AwsCredentials { "WORKKEY", "worksecret", "worktoken" }, "", "us-west-2", "https://work.example.test" },
        { "AWS_DEFAULT_REGION next", { { "AWS_DEFAULT_REGION", "ca-central-1" }, { "AWS_PROFILE", "work" } },
            AwsCredentials { "WORKKEY", "worksecret", "worktoken" }, "", "ca-central-1", "https://work.example.test" },
        { "endpoint variables over the profile",
            { { "AWS_ENDPOINT_URL_S3", "https://s3.example.test" }, { "AWS_ENDPOINT_URL", "https://all.example.test" }, { "AWS_PROFILE", "work" } },
            AwsCredentials { "WORKKEY", "worksecret", "worktoken" }, "", "ap-south-1", "https://s3.example.test" },
        { "AWS_ENDPOINT_URL", { { "AWS_ENDPOINT_URL", "https://all.example.test" }, { "AWS_PROFILE", "work" } },
            AwsCredentials { "WORKKEY", "worksecret", "worktoken" }, "", "ap-south-1", "https://all.example.test" },
        { "files named by the environment",
            { { "AWS_SHARED_CREDENTIALS_FILE", (home.path() / "elsewhere-credentials").string() },
                { "AWS_CONFIG_FILE", (home.path() / "elsewhere-config").string() } },
            AwsCredentials { "OTHERKEY", "othersecret", std::nullopt }, "", "us-west-1", std::nullopt },
    };
    for (auto const& c : cases) {
        auto const config = load_aws_config(lookup(c.environment), home.path());
        if (c.credentials) {
            // An assertion, not an expectation, because the next line dereferences the result; a
            // failure here ends the whole test and the cases after it do not run.
            ASSERT_TRUE(config.credentials) << c.name << ": " << config.credentials.error().full();
            EXPECT_EQ(*config.credentials, *c.credentials) << c.name;
        } else {
            ASSERT_FALSE(config.credentials) << c.name;
            EXPECT_EQ(config.credentials.error().full(), c.error) << c.name;
        }
        // Compared for failed credentials too: the profile "empty" has no keys but still yields
        // sa-east-1, while "nobody" falls back to us-east-1.
        EXPECT_EQ(config.region, c.region) << c.name;
        EXPECT_EQ(config.endpoint_url, c.endpoint) << c.name;
    }
}

// No files are written, so even the default profile is absent. That must read as a profile without
// credentials, not as the unknown profile error that a name chosen through AWS_PROFILE gets.
TEST(S3Config, NothingConfiguredLeavesTheCredentialsFailing)
{
    velmox::test::TempHome home;
    auto const config = load_aws_config(lookup({}), home.path());
    ASSERT_FALSE(config.credentials);
    EXPECT_EQ(config.credentials.error().full(), "could not load AWS credentials: the profile \"default\" has no credentials: no keys, credential_process, role, single sign-on or web identity");
    EXPECT_EQ(config.region, "us-east-1");
    EXPECT_EQ(config.endpoint_url, std::nullopt);
}

}
}
