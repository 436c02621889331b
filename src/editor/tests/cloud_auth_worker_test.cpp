// The cloud account worker over scripted child programs: the sign-in hand-over, cancels,
// the account commands' outputs and exit statuses, and the command lines it builds.
#include "core/config/cloud_origins.hpp"
#include "editor/session/workers/cloud_auth_worker.hpp"
#include "editor/tests/scoped_variable.hpp"
#include "editor/tests/scripted_child.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fmt/format.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using velmox_editor::cloud::CloudAuthWorker;
using velmox_editor::cloud::CloudReply;
using velmox_editor::cloud::CloudWorkerRequest;
using velmox_editor::cloud::CloudWorkerResult;
using velmox_editor::test::ScopedVariable;
using velmox_editor::test::ScriptedChild;

// Signal 0 tests for existence without sending anything. An ended child that was not waited for
// still counts as existing, so this is true after it has been reaped.
bool reaped(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Polls every 5 ms for up to 60 seconds and throws if nothing comes, so a stuck worker fails the
// test instead of hanging it. Draining takes the results out, so the next call waits for a new
// one.
CloudWorkerResult next_result(CloudAuthWorker& worker)
{
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto results = worker.drain();
        if (!results.empty()) {
            // A non-fatal check, since the fatal ones cannot be used in a function that returns a
            // value.
            EXPECT_EQ(results.size(), 1u);
            return std::move(results.front());
        }
        std::this_thread::sleep_for(5ms);
    }
    throw std::runtime_error("the worker sent no result");
}

// Returns whatever addresses had gathered by the first poll that finds some, and throws after 60
// seconds without any.
std::vector<std::string> next_presentations(CloudAuthWorker& worker)
{
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto urls = worker.drain_presentations(); !urls.empty())
            return urls;
        std::this_thread::sleep_for(5ms);
    }
    throw std::runtime_error("the worker presented nothing");
}

// An empty optional means success. A result of another kind throws, so it cannot be mistaken for
// one.
std::optional<std::string> auth_error(CloudWorkerResult const& result)
{
    auto const* auth = std::get_if<CloudWorkerResult::Auth>(&result.value);
    if (!auth)
        throw std::runtime_error("not an account result");
    return auth->error;
}

// Both kinds of result carry the same reply, either JSON text or an error message, so one table of
// cases can cover both.
CloudReply reply_of(CloudWorkerResult const& result)
{
    if (auto const* features = std::get_if<CloudWorkerResult::Features>(&result.value))
        return features->reply;
    if (auto const* settings = std::get_if<CloudWorkerResult::ShareSettings>(&result.value))
        return settings->reply;
    throw std::runtime_error("not a features or settings result");
}

CloudWorkerRequest const login { CloudWorkerRequest::Login {} };

TEST(CloudAuthWorker, SignInFirstLines)
{
    // An empty presented expects that no address was handed over, and an empty error that the
    // sign-in succeeded; the two are independent, as a child can fail after its hand-over.
    struct Case {
        std::string_view script;
        std::optional<std::string_view> presented;
        std::optional<std::string_view> error;
    };
    // The first line has to start with VELMOX_OAUTH_URL= and have something after it. The line
    // ending is removed, carriage return included, while a leading space, an empty address or
    // other text is refused even though the child exits with 0.
    Case const cases[] = {
        { R"(printf 'VELMOX_OAUTH_URL=https://velmox.app/authorize?state=1\r\n'; exit 0)", "https://velmox.app/authorize?state=1", std::nullopt },
        { "echo VELMOX_OAUTH_URL=; exit 0", std::nullopt, "cloud login did not provide a valid authorization result" },
        { "echo Opening your browser; exit 0", std::nullopt, "cloud login did not provide a valid authorization result" },
        { "echo ' VELMOX_OAUTH_URL=https://velmox.app/'; exit 0", std::nullopt, "cloud login did not provide a valid authorization result" },
        // A refused sign-in prints nothing on standard output.
        { "echo 'Error: refused' >&2; exit 1", std::nullopt, "cloud login did not provide a valid authorization result" },
        { R"(printf 'VELMOX_OAUTH_URL=https://velmox.app/\377\n'; exit 0)", std::nullopt,
            "could not read the Velmox Cloud authorization URL: stream did not contain valid UTF-8" },
        // The child's own failure after the hand-over is its trimmed standard error.
        { "echo VELMOX_OAUTH_URL=https://velmox.app/a; echo ' Error: the token exchange failed ' >&2; exit 1", "https://velmox.app/a",
            "Error: the token exchange failed" },
        // A mebibyte on standard error, before the line and while waiting, blocks nothing.
        { "head -c 1048576 /dev/zero | tr '\\0' e >&2; echo VELMOX_OAUTH_URL=https://velmox.app/b; head -c 1048576 /dev/zero >&2; exit 0",
            "https://velmox.app/b", std::nullopt },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.script);
        ScriptedChild child(test.script);
        CloudAuthWorker worker(child.program());
        ASSERT_TRUE(worker.request(login));
        // The result is awaited before the addresses are drained. The hand-over comes before the
        // result, so an empty list here means that nothing was presented, not that it is still to
        // come.
        auto const result = next_result(worker);
        EXPECT_EQ(auth_error(result), test.error);
        auto const presented = worker.drain_presentations();
        auto const expected = test.presented ? std::vector<std::string> { std::string(*test.presented) } : std::vector<std::string> {};
        EXPECT_EQ(presented, expected);
        // Checked without waiting, so the child must be reaped by the time its result is
        // delivered.
        EXPECT_TRUE(reaped(child.pid()));
    }
}

TEST(CloudAuthWorker, AChildWithAnInvalidFirstLineIsEndedAndReaped)
{
    // The sleep outlasts the 60 seconds next_result allows, so a result in time shows that the
    // worker ended the child rather than waiting for it.
    ScriptedChild child("echo 'Visit the page'; exec sleep 300");
    CloudAuthWorker worker(child.program());
    ASSERT_TRUE(worker.request(login));
    EXPECT_EQ(auth_error(next_result(worker)), "cloud login did not provide a valid authorization result");
    EXPECT_TRUE(reaped(child.pid()));
}

TEST(CloudAuthWorker, ACancelEndsTheSignInAndOnlyTheOneRunning)
{
    ScriptedChild child("echo VELMOX_OAUTH_URL=https://velmox.app/authorize; exec sleep 300");
    CloudAuthWorker worker(child.program());
    // Sent before the sign-in began: dropped when it starts.
    worker.cancel_sign_in();
    ASSERT_TRUE(worker.request(login));
    // An address that arrives shows that the child got past its hand-over and now sleeps, so what
    // follows meets a sign-in that is surely running.
    EXPECT_EQ(next_presentations(worker), std::vector<std::string> { "https://velmox.app/authorize" });
    EXPECT_FALSE(reaped(child.pid()));

    // While one request runs, another of either kind is turned down. The refusal is the return
    // value of request itself and adds no result, so the next result still belongs to the sign-in.
    for (auto const& request : { login, CloudWorkerRequest { CloudWorkerRequest::Features {} } }) {
        auto const refused = worker.request(request);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "a Velmox Cloud account change is already in progress");
    }
    worker.cancel_sign_in();
    EXPECT_EQ(auth_error(next_result(worker)), "Velmox Cloud sign-in was cancelled");
    EXPECT_TRUE(reaped(child.pid()));
    // With the result delivered the worker takes requests again; the outcome of this one is not
    // awaited.
    EXPECT_TRUE(worker.request(CloudWorkerRequest { CloudWorkerRequest::Logout {} }));
}

TEST(CloudAuthWorker, AccountCommands)
{
    // Arguments are the command line the child received, one argument to a line, so a missing,
    // extra or misplaced one changes the text.
    struct Case {
        CloudWorkerRequest request;
        std::string_view script;
        std::string_view arguments;
        CloudReply reply;
    };
    using Save = CloudWorkerRequest::ShareSettingsSave;
    auto const features = CloudWorkerRequest { CloudWorkerRequest::Features {} };
    auto const settings = CloudWorkerRequest { CloudWorkerRequest::ShareSettingsLoad {} };
    // A failing command is reported by its trimmed standard error, else by its trimmed standard
    // output, else by its exit status or signal; JSON it printed before failing is ignored. After
    // a successful exit the output must be a JSON object, so [1] parses but is refused. The text
    // "nope" begins like null and breaks at its second letter, hence column 2. An unset save field
    // leaves its option out, so an empty save sends just --set.
    Case const cases[] = {
        // Members keep the order they were printed in.
        { features, R"(printf ' {"b":1,"a":[true, null]}\n')", "cloud\nfeatures\n", R"({"b":1,"a":[true,null]})" },
        { features, "echo '[1]'", "cloud\nfeatures\n", std::unexpected("cloud features command returned an invalid response") },
        { features, "echo nope", "cloud\nfeatures\n", std::unexpected("cloud features command returned invalid JSON: expected ident at line 1 column 2") },
        { settings, "echo '{}' ; echo ' Error: sign in again ' >&2; exit 1", "cloud\nshare-settings\n", std::unexpected("Error: sign in again") },
        { settings, "echo ' partial '; exit 2", "cloud\nshare-settings\n", std::unexpected("partial") },
        { settings, "exit 3", "cloud\nshare-settings\n", std::unexpected("account command exited with exit status: 3") },
        { settings, "kill -9 $$", "cloud\nshare-settings\n", std::unexpected("account command exited with signal: 9 (SIGKILL)") },
        { settings, "echo '{\"managedDomain\":null}'; exit 0", "cloud\nshare-settings\n", R"({"managedDomain":null})" },
        { { Save {} }, "echo nothing", "cloud\nshare-settings\n--set\n", std::unexpected("cloud settings command returned invalid JSON: expected ident at line 1 column 2") },
        { { Save { "share.example.com", "https://example.com" } }, "echo '{}'",
            "cloud\nshare-settings\n--set\n--custom-domain\nshare.example.com\n--fallback-origin\nhttps://example.com\n", "{}" },
        { { Save { std::nullopt, "https://example.com" } }, "echo '{}'", "cloud\nshare-settings\n--set\n--fallback-origin\nhttps://example.com\n", "{}" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.script);
        ScriptedChild child(test.script);
        CloudAuthWorker worker(child.program());
        ASSERT_TRUE(worker.request(test.request));
        EXPECT_EQ(reply_of(next_result(worker)), test.reply);
        // Read after the result has arrived, when the child has run and its arguments have been
        // recorded.
        EXPECT_EQ(child.arguments(), test.arguments);
    }
}

TEST(CloudAuthWorker, SignOutReportsTheChildsFailureOrNothing)
{
    // A silent exit with 0 gives no error, while a failure gives the child's standard error as the
    // message. The command line is the same in both cases.
    for (auto const& [script, error] : std::vector<std::pair<std::string_view, std::optional<std::string>>> {
             { "exit 0", std::nullopt },
             { "echo 'Error: could not revoke the remote Velmox Cloud session; credentials were kept' >&2; exit 1",
                 "Error: could not revoke the remote Velmox Cloud session; credentials were kept" },
         }) {
        ScriptedChild child(script);
        CloudAuthWorker worker(child.program());
        ASSERT_TRUE(worker.request({ CloudWorkerRequest::Logout {} }));
        EXPECT_EQ(auth_error(next_result(worker)), error);
        EXPECT_EQ(child.arguments(), "cloud\nlogout\n");
    }
}

TEST(CloudAuthWorker, AProgramThatCannotStartIsTheRequestsError)
{
    CloudAuthWorker worker("/nonexistent/velmox");
    // The request is accepted even though the program does not exist; the failure to start comes
    // later as a result, in the form that belongs to the kind of request.
    ASSERT_TRUE(worker.request({ CloudWorkerRequest::Features {} }));
    EXPECT_EQ(reply_of(next_result(worker)), std::unexpected("could not start the Velmox Cloud features command: No such file or directory"));
    // Accepted by the same worker, so a failed start does not leave it busy.
    ASSERT_TRUE(worker.request(login));
    EXPECT_EQ(auth_error(next_result(worker)), "could not start the Velmox Cloud login command: No such file or directory");
}

TEST(CloudAuthWorker, SignInOrigins)
{
    namespace config = velmox_core::config;
    // An empty optional stands for a variable that is not set, which is different from one set to
    // empty or blank text.
    struct Case {
        bool development;
        std::optional<std::string> api;
        std::optional<std::string> sign_in;
        std::string expected_api;
        std::string expected_sign_in;
    };
    // Outside development the variables are ignored even when set. In development an unset, empty,
    // blank or non-UTF-8 value (the lone \xff byte) falls back to the built-in origin, separately
    // for the two variables.
    Case const cases[] = {
        { false, "https://ignored.example", "https://ignored.example", std::string(config::production_api_origin()),
            std::string(config::production_web_origin()) },
        { true, std::nullopt, std::nullopt, std::string(config::development_api_origin()), std::string(config::development_web_origin()) },
        { true, "   ", "\t", std::string(config::development_api_origin()), std::string(config::development_web_origin()) },
        { true, "\xff", "", std::string(config::development_api_origin()), std::string(config::development_web_origin()) },
        // Used as given, not trimmed.
        { true, " http://127.0.0.1:8787", "http://localhost:3000", " http://127.0.0.1:8787", "http://localhost:3000" },
    };
    for (auto const& test : cases) {
        // Set before child_arguments is called, which reads the environment in this process, and
        // scoped to one pass so that no case sees the values of the one before.
        ScopedVariable const api("VELMOX_CLOUD_DEV_URL", test.api);
        ScopedVariable const sign_in("VELMOX_CLOUD_DEV_AUTH_URL", test.sign_in);
        // The whole list is compared, so the order of the options and the repeated --scope are
        // part of what is checked.
        std::vector<std::string> const expected { "cloud", "login", "--url", test.expected_api, "--auth-url", test.expected_sign_in,
            "--client-id", "velmox-macos", "--scope", "upload:write", "--scope", "shares:write" };
        EXPECT_EQ(velmox_editor::cloud::child_arguments({ CloudWorkerRequest::Login { test.development } }), expected);
    }
}

TEST(CloudAuthWorker, TheSignInChildIsToldToHandTheAddressBack)
{
    // The script puts the variable's value into the address it prints, which makes the child's
    // environment visible in the presentation: 1 when it is set, nothing after the equals sign
    // when it is not.
    ScriptedChild child(R"(echo "VELMOX_OAUTH_URL=https://velmox.app/?embedded=$VELMOX_OAUTH_EMBEDDED_BROWSER"; exit 0)");
    CloudAuthWorker worker(child.program());
    ASSERT_TRUE(worker.request(login));
    EXPECT_EQ(auth_error(next_result(worker)), std::nullopt);
    EXPECT_EQ(worker.drain_presentations(), std::vector<std::string> { "https://velmox.app/?embedded=1" });
}

}
