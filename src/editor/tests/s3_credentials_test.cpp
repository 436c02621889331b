// The S3 worker's credentials from the user's profiles: single sign-on, assumed roles and web
// identities against local stand-ins for the single sign-on portal and STS, with buckets
// listed on a local S3 service (s3rver) that checks the signatures of the keys they give.
#include "editor/session/s3/worker.hpp"

#include "editor/tests/s3_local_service.hpp"
#include "support/cloud/fake_cloud.hpp"
#include "support/support.hpp"

#include <condition_variable>
#include <fmt/chrono.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

namespace velmox_editor::session::s3 {
namespace {

using namespace std::chrono_literals;
using velmox::test::FakeCloud;
using velmox::test::FakeRequest;
using velmox::test::FakeResponse;
using Variables = std::map<std::string, std::string, std::less<>>;

// The worker's reply is this same text whatever went wrong; the particular cause has to be read
// from load_aws_config instead.
constexpr char const* credentials_message
    = "could not list S3 buckets because AWS credentials could not load; check ~/.aws/config, ~/.aws/credentials, and the selected AWS_PROFILE";

// Put before the role names in the config file and cut off again in sts, so that "reader" in the
// map below stands for the full name ending in role/reader.
constexpr char const* role_prefix = "arn:aws:iam::111111111111:role/";

// What STS gives for each role, and whose keys must sign the request (none: a web identity,
// whose token is checked instead). Only "S3RVER" opens the local S3 service.
struct FakeRole {
    // An access key id, compared with the one named in the request's Authorization header.
    std::string_view signer;
    // The session token must be set in each entry, because sts dereferences it without a check.
    AwsCredentials issued;
};

// Roles can depend on one another: "hop" hands out HOPKEY, which is the signer "after-hop"
// demands, so the profile two-hops gets its S3RVER keys only by making both calls in order. The
// secret issued for HOPKEY must stay equal to the one in signing_secrets, or the signature
// comparison in the last test fails.
std::map<std::string, FakeRole, std::less<>> const fake_roles {
    { "reader", { "BASEKEY", { "S3RVER", "S3RVER", "reader-token" } } },
    { "hop", { "BASEKEY", { "HOPKEY", "hopsecret", "hop-token" } } },
    { "after-hop", { "HOPKEY", { "S3RVER", "S3RVER", "after-hop-token" } } },
    { "from-environment", { "ENVKEY", { "S3RVER", "S3RVER", "environment-token" } } },
    { "web", { "", { "S3RVER", "S3RVER", "web-token" } } },
};

// The secrets of the keys that sign STS requests, for checking the signatures.
std::map<std::string, std::string, std::less<>> const signing_secrets {
    { "BASEKEY", "basesecret" },
    { "HOPKEY", "hopsecret" },
    { "ENVKEY", "envsecret" },
};

std::string iso(std::chrono::system_clock::time_point time)
{
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(time));
}

FakeResponse sts_error(int status, std::string_view code)
{
    return { status,
        fmt::format("<ErrorResponse><Error><Type>Sender</Type><Code>{}</Code><Message>refused by the test</Message></Error></ErrorResponse>", code),
        "text/xml", {} };
}

// The single sign-on portal and STS, on one local TLS server.
class CredentialServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handler works on the fixture's state, so a test can hold, refuse or date the answers
        // while requests are under way.
        services->on("POST", "/", [this](FakeRequest const& request) { return sts(request); });
        // Accepts one token and one exact query string, so the account, the role and their order
        // in the query are all checked. Anything else is answered with 401, which is how the token
        // "signed-out-elsewhere" comes to be refused. The expiry is given in milliseconds since
        // the epoch, unlike the text form that STS uses.
        services->on("GET", "/federation/credentials", [](FakeRequest const& request) -> FakeResponse {
            if (request.header("x-amz-sso_bearer_token") != "sso-token" || request.query != "account_id=123456789012&role_name=Reader")
                return { 401, R"({"message":"Session token not found or invalid"})", "application/json", { { "x-amzn-ErrorType", "UnauthorizedException" } } };
            auto const expiration = std::chrono::duration_cast<std::chrono::milliseconds>((std::chrono::system_clock::now() + 1h).time_since_epoch());
            return { 200, nlohmann::json { { "roleCredentials", { { "accessKeyId", "S3RVER" }, { "secretAccessKey", "S3RVER" },
                                                                      { "sessionToken", "sso-role-token" }, { "expiration", expiration.count() } } } }
                              .dump() };
        });
        auto const aws = home.path() / ".aws";
        auto const now = std::chrono::system_clock::now();
        // The file ends in a newline but sts compares against the text without one, so the newline
        // has to be stripped before the token is sent.
        velmox::test::write_file(home.path() / "web-identity-token", "web-identity-token-text\n");
        // "base" has keys here and no section in the config file, so a source_profile must also be
        // found when it exists in the credentials file alone.
        velmox::test::write_file(aws / "credentials", "[base]\naws_access_key_id = BASEKEY\naws_secret_access_key = basesecret\n");
        // The text is a format string: {0} becomes the role prefix and {1} the token file's path,
        // so a literal brace added to it would have to be doubled. The profile "self" names itself
        // as its source but holds keys, which must work, whereas loop-a and loop-b hold none and
        // lead back to each other.
        velmox::test::write_file(aws / "config", fmt::format(R"([default]
region = eu-west-1

[sso-session corp]
sso_start_url = https://corp.awsapps.example/start
sso_region = eu-west-1

[sso-session old]
sso_start_url = https://old.awsapps.example/start
sso_region = eu-west-1

[sso-session nobody]
sso_start_url = https://nobody.awsapps.example/start
sso_region = eu-west-1

[sso-session revoked]
sso_start_url = https://revoked.awsapps.example/start
sso_region = eu-west-1

[profile sso]
sso_session = corp
sso_account_id = 123456789012
sso_role_name = Reader

[profile sso-legacy]
sso_start_url = https://legacy.awsapps.example/start
sso_region = eu-west-1
sso_account_id = 123456789012
sso_role_name = Reader

[profile sso-expired]
sso_session = old
sso_account_id = 123456789012
sso_role_name = Reader

[profile sso-signed-out]
sso_session = nobody
sso_account_id = 123456789012
sso_role_name = Reader

[profile sso-revoked]
sso_session = revoked
sso_account_id = 123456789012
sso_role_name = Reader

[profile self]
role_arn = {0}reader
source_profile = self
aws_access_key_id = BASEKEY
aws_secret_access_key = basesecret

[profile one-hop]
role_arn = {0}reader
source_profile = base
external_id = partner-7
role_session_name = velmox-test
duration_seconds = 900

[profile hop]
role_arn = {0}hop
source_profile = base

[profile two-hops]
role_arn = {0}after-hop
source_profile = hop

[profile loop-a]
role_arn = {0}reader
source_profile = loop-b

[profile loop-b]
role_arn = {0}reader
source_profile = loop-a

[profile from-environment]
role_arn = {0}from-environment
credential_source = Environment

[profile web]
role_arn = {0}web
web_identity_token_file = {1}

[profile mfa]
role_arn = {0}reader
source_profile = base
mfa_serial = arn:aws:iam::111111111111:mfa/someone
)",
                                                    role_prefix, (home.path() / "web-identity-token").string()));
        // `aws sso login` names each cached token by the SHA-1 of the session's name, or of
        // the start address for a profile without a session.
        auto const cache = aws / "sso" / "cache";
        // The start address inside is the same for all the files, so what tells the tokens apart
        // is the file name, the expiry and the access token. The default access token is the one
        // the portal handler accepts.
        auto const token = [&](std::chrono::system_clock::time_point expires, std::string_view access_token = "sso-token") {
            return nlohmann::json { { "startUrl", "https://corp.awsapps.example/start" }, { "region", "eu-west-1" }, { "accessToken", access_token },
                { "expiresAt", iso(expires) } }
                .dump();
        };
        velmox::test::write_file(cache / "ee0bfd2552fbd840c02cc48b6e823320543c450f.json", token(now + 1h)); // "corp"
        // Already expired, so the profile sso-expired must fail with advice to sign in again. The
        // session "nobody" gets no file at all, which gives the separate message about a missing
        // token.
        velmox::test::write_file(cache / "c00dbbc9dadfbe1e232e93a729dd4752fade0abf.json", token(now - 1min)); // "old"
        // Valid by its date but unknown to the portal, so this failure shows up only once the
        // portal has been asked.
        velmox::test::write_file(cache / "8375cdf2758cf48c9c9ab140326bdaef30f59406.json", token(now + 1h, "signed-out-elsewhere")); // "revoked"
        // "https://legacy.awsapps.example/start"
        velmox::test::write_file(cache / "759f9596ff1a855f370823480c0bf686b958e7c5.json", token(now + 1h));
    }

    // STS's AssumeRole and AssumeRoleWithWebIdentity for the roles above.
    FakeResponse sts(FakeRequest const& request)
    {
        // A unique_lock, since the wait below has to release the mutex while it sleeps. The lock
        // is otherwise held until the answer is built, so expiration runs under it and must read
        // clock directly; calling now() there would lock the same mutex twice.
        std::unique_lock lock(mutex);
        // Counted before the gate and before any refusal, so a request that is held or turned down
        // is included, and expiration already sees 1 while the first answer is being made.
        ++sts_calls;
        // Holds the request for as long as a test keeps the gate closed. sts_failing is read after
        // the wait, so the value in force when the gate opens decides the answer.
        gate_changed.wait(lock, [&] { return !gate_closed; });
        if (sts_failing)
            return sts_error(403, "AccessDenied");
        auto const role_arn = request.form_field("RoleArn").value_or("");
        auto const role = fake_roles.find(std::string_view(role_arn).substr(std::string_view(role_prefix).size()));
        if (!role_arn.starts_with(role_prefix) || role == fake_roles.end())
            return sts_error(403, "AccessDenied");
        auto const action = request.form_field("Action").value_or("");
        auto const authorization = request.header("Authorization").value_or("");
        bool const web = role->second.signer.empty();
        // The slash after the key id makes the match cover the whole id, not just its beginning.
        // The signature itself is not verified here; the last test compares it with another
        // implementation's. A web identity request is judged by its token instead.
        if (action != (web ? "AssumeRoleWithWebIdentity" : "AssumeRole")
            || (web ? request.form_field("WebIdentityToken") != "web-identity-token-text"
                    : authorization.find(fmt::format("Credential={}/", role->second.signer)) == std::string::npos))
            return sts_error(403, "AccessDenied");
        auto const& issued = role->second.issued;
        // The action names the enclosing elements, so a web identity request is answered with
        // AssumeRoleWithWebIdentityResponse and AssumeRoleWithWebIdentityResult.
        return { 200,
            fmt::format("<{0}Response xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><{0}Result><Credentials><AccessKeyId>{1}</AccessKeyId>"
                        "<SecretAccessKey>{2}</SecretAccessKey><SessionToken>{3}</SessionToken><Expiration>{4}</Expiration></Credentials>"
                        "</{0}Result></{0}Response>",
                action, issued.access_key_id, issued.secret_access_key, *issued.session_token, iso(expiration())),
            "text/xml", {} };
    }

    // Serves as the worker's clock in the renewal test. It takes the mutex, so it must not be
    // called by code that already holds it.
    std::chrono::system_clock::time_point now() const
    {
        std::lock_guard lock(mutex);
        return clock;
    }

    // The request's settings: the test's own addresses for every service.
    Variables environment(Variables variables) const
    {
        // emplace leaves an existing entry alone, so a case can bring its own address; the one
        // that puts STS out of reach with port 1 depends on this. The address below ends in a
        // slash while this one does not, and the handlers expect the paths /federation/credentials
        // and / for them.
        variables.emplace("AWS_ENDPOINT_URL_STS", fmt::format("https://127.0.0.1:{}", services->port()));
        variables.emplace("AWS_ENDPOINT_URL_SSO", fmt::format("https://127.0.0.1:{}/", services->port()));
        return variables;
    }

    // An empty value is passed on as an empty string, not turned into an unset variable. The
    // returned function owns its map and can outlive the call that made it.
    static EnvironmentLookup lookup(Variables variables)
    {
        return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
            auto const found = variables.find(name);
            return found == variables.end() ? std::nullopt : std::optional(found->second);
        };
    }

    // Tells the services apart by method, since STS is registered for POST and the portal for GET.
    // Requests that were refused are included, and the list covers the whole test so far, so
    // expected counts add up from one step to the next.
    std::vector<FakeRequest> sts_requests() const
    {
        std::vector<FakeRequest> found;
        for (auto& request : services->requests()) {
            if (request.method == "POST")
                found.push_back(std::move(request));
        }
        return found;
    }

    std::unique_ptr<FakeCloud> services = FakeCloud::start(0);
    velmox::test::TempDir home;

    // Mutable so that now(), a const method, can lock it.
    mutable std::mutex mutex;
    // Guarded by `mutex`.
    std::condition_variable gate_changed;
    // While true, STS requests wait inside sts after having been counted.
    bool gate_closed = false;
    // Makes STS refuse each request with a 403, even one that is otherwise correct.
    bool sts_failing = false;
    int sts_calls = 0;
    // Starts at the real time and then stands still until a test moves it. The cached sign-on
    // tokens and the portal's expiry follow the system clock instead.
    std::chrono::system_clock::time_point clock = std::chrono::system_clock::now();
    // Called by sts with the mutex held, once for each set of credentials it hands out. A test
    // that replaces it must do so under the mutex.
    std::function<std::chrono::system_clock::time_point()> expiration = [this] { return clock + 1h; };
};

// And the S3 service, trusted beside them.
class S3CredentialChainTest : public CredentialServices {
protected:
    void SetUp() override
    {
        // Has to come first: it writes the profiles into home and registers the handlers the S3
        // tests rely on.
        CredentialServices::SetUp();
        ASSERT_TRUE(s3.ok()) << s3.failure();
        // SSL_CERT_FILE names a single file, so both certificates are joined into one bundle; with
        // either left out, connections to that server would fail verification.
        auto const trusted = velmox::test::read_file(services->ca_file()) + velmox::test::read_file(s3.certificate());
        velmox::test::write_file(home.path() / "trusted.pem", trusted);
        setenv("SSL_CERT_FILE", (home.path() / "trusted.pem").c_str(), 1);
    }

    // Completes the variables with the local S3, STS and single sign-on addresses before creating
    // the worker. The timing is left at its default except in the renewal test, which brings its
    // own clock.
    S3Worker worker(Variables variables, CredentialTiming timing = {})
    {
        variables.emplace("AWS_ENDPOINT_URL_S3", s3.url());
        auto created = S3Worker::create({ lookup(environment(std::move(variables))), home.path(), {}, std::move(timing) });
        EXPECT_TRUE(created) << created.error().full();
        return std::move(*created);
    }

    // Sends one request and takes its answer; std::get throws if the reply is of another kind. The
    // error is the text a user would see, not the detailed cause.
    static std::expected<std::vector<S3Bucket>, std::string> list_buckets(S3Worker& worker, std::uint64_t id)
    {
        return std::get<S3JobResult::Buckets>(test::ask(worker, { S3Request::ListBuckets { id } }).value).buckets;
    }

    test::LocalS3 s3;
};

// Each failing case is checked twice: the worker must give the general message, then
// load_aws_config is called with the same variables to find the specific cause in its error.
TEST_F(S3CredentialChainTest, ProfilesListBucketsOrSayWhyTheyCannot)
{
    struct Case {
        char const* name;
        Variables environment;
        // Empty when the buckets are listed; else a part of the reason kept for the log.
        std::string_view cause;
    };
    Variables const environment_keys { { "AWS_ACCESS_KEY_ID", "ENVKEY" }, { "AWS_SECRET_ACCESS_KEY", "envsecret" } };
    // insert keeps entries that are already there, so a case's own variables win over the shared
    // keys.
    auto with_keys = [&](Variables variables) {
        variables.insert(environment_keys.begin(), environment_keys.end());
        return variables;
    };
    // Causes are matched as parts of the full error, so the common beginning is left out.
    // Environment keys normally replace a profile's role, as the last case shows, but
    // from-environment asks for them as its source: ENVKEY cannot open the S3 service itself, so
    // success there means that it signed for the role.
    Case const cases[] = {
        { "single sign-on session", { { "AWS_PROFILE", "sso" } }, "" },
        { "single sign-on in the profile", { { "AWS_PROFILE", "sso-legacy" } }, "" },
        { "expired single sign-on token", { { "AWS_PROFILE", "sso-expired" } },
            "the single sign-on token for the profile \"sso-expired\" has expired; run \"aws sso login --profile sso-expired\"" },
        { "no single sign-on token", { { "AWS_PROFILE", "sso-signed-out" } },
            "there is no single sign-on token for the profile \"sso-signed-out\"; run \"aws sso login --profile sso-signed-out\"" },
        { "single sign-on token the portal refuses", { { "AWS_PROFILE", "sso-revoked" } },
            "the single sign-on portal refused the token for the profile \"sso-revoked\" (status 401); run \"aws sso login --profile sso-revoked\"" },
        { "role from a profile's keys", { { "AWS_PROFILE", "one-hop" } }, "" },
        { "role from its own profile's keys", { { "AWS_PROFILE", "self" } }, "" },
        { "role from another role", { { "AWS_PROFILE", "two-hops" } }, "" },
        { "roles in a cycle", { { "AWS_PROFILE", "loop-a" } }, "the profiles loop-a -> loop-b -> loop-a name each other as source_profile in a cycle" },
        { "role from the environment's keys", with_keys({ { "AWS_PROFILE", "from-environment" } }), "" },
        { "role from the environment without keys", { { "AWS_PROFILE", "from-environment" } },
            "the profile \"from-environment\" takes its source credentials from the environment, but AWS_ACCESS_KEY_ID and "
            "AWS_SECRET_ACCESS_KEY are not set" },
        { "web identity from the environment",
            { { "AWS_WEB_IDENTITY_TOKEN_FILE", (home.path() / "web-identity-token").string() },
                { "AWS_ROLE_ARN", std::string(role_prefix) + "web" } },
            "" },
        { "web identity from the profile", { { "AWS_PROFILE", "web" } }, "" },
        { "role with a multi-factor code", { { "AWS_PROFILE", "mfa" } }, "asks for a multi-factor authentication code (mfa_serial)" },
        // STS is out of reach: the environment's keys are used as they are.
        { "keys in the environment before a role",
            { { "AWS_PROFILE", "one-hop" }, { "AWS_ACCESS_KEY_ID", "S3RVER" }, { "AWS_SECRET_ACCESS_KEY", "S3RVER" },
                { "AWS_ENDPOINT_URL_STS", "https://127.0.0.1:1" } },
            "" },
    };
    std::uint64_t id = 0;
    for (auto const& c : cases) {
        auto const& variables = c.environment;
        // A new worker for each case, so credentials obtained for one profile cannot make the next
        // case pass.
        auto s3_worker = worker(variables);
        auto const buckets = list_buckets(s3_worker, ++id);
        if (c.cause.empty()) {
            ASSERT_TRUE(buckets) << c.name << ": " << buckets.error();
            EXPECT_EQ(buckets->size(), 2u) << c.name;
            continue;
        }
        EXPECT_EQ(buckets, std::unexpected(std::string(credentials_message))) << c.name;
        // Repeats the loading, so a case refused by the portal reaches it a second time. The S3
        // address that worker() added is absent here and has no bearing on the credentials.
        auto const config = load_aws_config(lookup(environment(variables)), home.path());
        ASSERT_FALSE(config.credentials) << c.name;
        EXPECT_NE(config.credentials.error().full().find(c.cause), std::string::npos) << c.name << ": " << config.credentials.error().full();
    }

    // The role's settings reached STS.
    auto const requests = sts_requests();
    // external_id is set in the profile one-hop and no other, so its presence picks out that
    // request. The list is kept in a named variable because the iterator points into it.
    auto const one_hop = std::ranges::find_if(requests, [](FakeRequest const& request) { return request.form_field("ExternalId").has_value(); });
    ASSERT_NE(one_hop, requests.end());
    EXPECT_EQ(one_hop->form_field("ExternalId"), "partner-7");
    EXPECT_EQ(one_hop->form_field("RoleSessionName"), "velmox-test");
    EXPECT_EQ(one_hop->form_field("DurationSeconds"), "900");
}

// Credentials that come within the margin of their expiry 2 s into the session are made again
// once for the eight requests that wait meanwhile; when making them fails, the eight share
// the failure, and a request queued after it asks again.
TEST_F(S3CredentialChainTest, RenewsExpiringCredentialsOnceForTheWaitingRequests)
{
    // Read before the block below, as now() would otherwise lock a mutex this thread already
    // holds.
    auto const start = now();
    {
        std::lock_guard lock(mutex);
        // The first credentials last 302 s, less the fraction that iso cuts off, so more than the
        // 300 s margin remains at the start. Once the clock moves on by 3 s, 299 s or less remain
        // and they are due for renewal. Later ones last an hour from the clock's current time.
        expiration = [this, start] { return sts_calls == 1 ? start + 5min + 2s : clock + 1h; };
    }
    CredentialTiming timing { 5min, [this] { return now(); } };
    auto s3_worker = worker({ { "AWS_PROFILE", "one-hop" } }, timing);
    ASSERT_TRUE(list_buckets(s3_worker, 1));
    EXPECT_EQ(sts_requests().size(), 1u);

    // Closes the gate, queues eight requests, then opens it and collects the replies. A renewal
    // that starts early is held at the gate, so it cannot finish before all eight are queued.
    auto const wait_for_eight = [&](bool fail) {
        {
            std::lock_guard lock(mutex);
            // 3 s moves the first credentials inside the margin. The renewed ones expire about an
            // hour after that, so 2 h leaves them fully expired, with nothing valid to fall back
            // on when STS refuses.
            clock += fail ? 2h : 3s;
            sts_failing = fail;
            gate_closed = true;
        }
        for (std::uint64_t id = 10; id < 18; ++id)
            EXPECT_TRUE(s3_worker.request({ S3Request::ListBuckets { id } }));
        {
            // Changed under the mutex so that a handler between testing the gate and going to
            // sleep cannot miss the notification that follows.
            std::lock_guard lock(mutex);
            gate_closed = false;
        }
        gate_changed.notify_all();
        std::vector<S3JobResult> replies;
        // Measured in real time, because the test's own clock does not advance by itself. If
        // replies are missing, the loop gives up and the caller's check for eight reports it.
        auto const deadline = std::chrono::steady_clock::now() + 240s;
        while (replies.size() < 8 && std::chrono::steady_clock::now() < deadline) {
            for (auto& reply : s3_worker.drain())
                replies.push_back(std::move(reply));
            std::this_thread::sleep_for(20ms);
        }
        return replies;
    };

    auto const renewed = wait_for_eight(false);
    ASSERT_EQ(renewed.size(), 8u);
    for (auto const& reply : renewed)
        EXPECT_TRUE(std::get<S3JobResult::Buckets>(reply.value).buckets);
    // Two in total: the first loading and one renewal shared by eight requests.
    EXPECT_EQ(sts_requests().size(), 2u);

    auto const refused = wait_for_eight(true);
    ASSERT_EQ(refused.size(), 8u);
    for (auto const& reply : refused)
        EXPECT_EQ(std::get<S3JobResult::Buckets>(reply.value).buckets, std::unexpected(std::string(credentials_message)));
    // One more request for all eight, so the refusal is shared and not retried by each of them.
    EXPECT_EQ(sts_requests().size(), 3u);

    {
        std::lock_guard lock(mutex);
        sts_failing = false;
    }
    // The clock has not moved since the refusal, so success here shows that the failure was not
    // kept: a fourth STS request is made and accepted.
    EXPECT_TRUE(list_buckets(s3_worker, 20));
    EXPECT_EQ(sts_requests().size(), 4u);
}

// An independent implementation signs the same STS requests in the same run.
TEST_F(CredentialServices, StsRequestsAreSignedAsTheAws4PackageSignsThem)
{
    // Loads the configuration directly, without a worker or the S3 service, since the requests
    // recorded at STS are all that is needed.
    for (auto const* profile : { "one-hop", "two-hops", "web" }) {
        auto const config = load_aws_config(lookup(environment({ { "AWS_PROFILE", profile } })), home.path());
        ASSERT_TRUE(config.credentials) << profile << ": " << config.credentials.error().full();
        EXPECT_EQ(config.credentials->access_key_id, "S3RVER") << profile;
        EXPECT_TRUE(config.source) << profile;
    }
    // Adds a source whose keys carry a session token of their own, with spaces in it, so that the
    // token's handling in the signature is compared as well.
    auto const environment_role = load_aws_config(
        lookup(environment({ { "AWS_PROFILE", "from-environment" }, { "AWS_ACCESS_KEY_ID", "ENVKEY" }, { "AWS_SECRET_ACCESS_KEY", "envsecret" },
            { "AWS_SESSION_TOKEN", "environment session token" } })),
        home.path());
    ASSERT_TRUE(environment_role.credentials) << environment_role.credentials.error().full();

    nlohmann::json requests = nlohmann::json::array();
    // Kept in the same order as the JSON requests, because the script's output is matched to it
    // line by line.
    std::vector<std::string> ours;
    for (auto const& request : sts_requests()) {
        auto const authorization = request.header("Authorization");
        // A web identity request carries no signature, its token being the proof, so there is
        // nothing to compare. Any other action without the header is reported.
        if (!authorization) {
            EXPECT_EQ(request.form_field("Action"), "AssumeRoleWithWebIdentity");
            continue;
        }
        ours.push_back(*authorization);
        // Sign exactly what we signed: the headers it lists.
        auto const listed = authorization->substr(authorization->find("SignedHeaders=") + 14);
        // Takes the text after "SignedHeaders=", 14 characters long, up to the next comma, and
        // splits it at semicolons: "host;x-amz-date" gives two names.
        std::istringstream names(listed.substr(0, listed.find(',')));
        nlohmann::json headers = nlohmann::json::object();
        for (std::string name; std::getline(names, name, ';');)
            headers[name] = request.header(name).value_or("");
        // "Credential=KEY/20240229/eu-west-1/sts/aws4_request"
        auto const scope_start = authorization->find("Credential=") + 11;
        std::vector<std::string> scope;
        // Cuts from after "Credential=", 11 characters, to the header's first comma. For the
        // example above, scope[0] is KEY and scope[2] is eu-west-1.
        std::istringstream parts(authorization->substr(scope_start, authorization->find(',') - scope_start));
        for (std::string part; std::getline(parts, part, '/');)
            scope.push_back(part);
        ASSERT_EQ(scope.size(), 5u) << *authorization;
        auto const& key = scope[0];
        // Key and region are taken from our own header, so both sides sign for the same scope. The
        // secret is looked up by key id, and at() throws for a key that signing_secrets does not
        // hold.
        requests.push_back({ { "service", "sts" }, { "method", "POST" }, { "host", *request.header("Host") }, { "path", request.raw_path },
            { "headers", headers }, { "body", request.body }, { "region", scope[2] },
            { "credentials", { { "accessKeyId", key }, { "secretAccessKey", signing_secrets.at(key) } } } });
    }
    // one-hop, two-hops (two requests, the second with a session token) and the environment's role.
    ASSERT_EQ(ours.size(), 4u);
    auto const script = velmox::test::source_directory() / "tests" / "s3" / "sign.js";
    // The script reads the whole array from standard input and is expected to print one
    // Authorization value per line, in the order given.
    auto const result = velmox::test::run_process({ "node", script.string() }, { .input = requests.dump() });
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    for (auto const& signature : ours) {
        std::string theirs;
        // Fails if the script printed fewer lines than there are signatures, before a missing line
        // could be compared as an empty one.
        ASSERT_TRUE(std::getline(lines, theirs));
        EXPECT_EQ(signature, theirs);
    }
}

}
}
