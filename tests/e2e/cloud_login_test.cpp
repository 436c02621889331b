// `velmox cloud login`, `status`, `logout` and `disable` as a user runs them, against the
// fake cloud in the sandbox with a private keyring.
#include "core/config/cloud_origins.hpp"
#include "core/config/preferences.hpp"
#include "core/json/base64.hpp"
#include "support/cloud/fake_cloud.hpp"
#include "support/cloud/sandbox.hpp"
#include "support/cloud/sign_in.hpp"
#include "support/loopback_client.hpp"
#include "support/support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. LoginChild copies these entries into the
// environment of its child.
extern char** environ;

namespace {

using velmox::test::FakeCloud;
using velmox::test::FakeRequest;
using velmox::test::FakeResponse;
using velmox::test::query_field;
using velmox::test::serve_sign_in;
using velmox::test::tokens_answer;
using Browser = velmox::test::FakeBrowser;
using velmox::test::SandboxKeyring;
using velmox::test::TempDir;

constexpr std::string_view signed_in_line = "Velmox Cloud signed in; managed sharing enabled\n";

// Computes the S256 challenge of PKCE: the SHA-256 digest of the verifier in base64url. A digest
// of 32 bytes gives 43 characters without padding.
std::string challenge_of(std::string_view verifier)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
    return velmox_core::json::encode_base64url(std::span<std::uint8_t const>(digest, length));
}

// Picks out the requests for one exact path, in the order the fake lists them; the query is held
// apart from the path and plays no part in the match.
std::vector<FakeRequest> requests_to(FakeCloud const& fake, std::string_view path)
{
    std::vector<FakeRequest> found;
    for (auto& request : fake.requests()) {
        if (request.path == path)
            found.push_back(std::move(request));
    }
    return found;
}

std::string keyring_items()
{
    // Both output streams are joined, so a comparison of two results covers whatever the tool
    // prints on either. A test can thus show that the stored item is unchanged by comparing the
    // whole text.
    auto const search = velmox::test::run_process({ "secret-tool", "search", "--all", "service", "app.velmox.cloud.oauth" });
    return search.out + search.err;
}

velmox_core::config::CloudPreferences saved_cloud()
{
    // Loads the preferences anew on each call, because the velmox process that changes them is
    // separate from the test.
    return velmox_core::config::Preferences::load().value().cloud;
}

TEST(CloudLogin, SignsInThroughTheBrowserReportsAndSignsOut)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    velmox::test::TempHome home;
    auto fake = FakeCloud::start();
    serve_sign_in(*fake, tokens_answer);
    // The handler below reads this on each revocation request, so one assignment later changes the
    // server's answer without replacing the handler. It is atomic because the fake may answer on
    // another thread. At 400 the first sign-out is refused.
    std::atomic<int> revocation_status = 400;
    fake->on("POST", "/oauth/revoke", [&](FakeRequest const&) { return FakeResponse { revocation_status.load(), "" }; });
    Browser browser;
    auto const production = std::string(velmox_core::config::production_api_origin());

    auto const login = velmox::test::run_velmox({ "cloud", "login", "--client-id", "t" }, browser.options());
    ASSERT_EQ(login.status, 0) << login.err;
    // The fake's record of the browser's visit supplies the random parts of the address, from
    // which the exact expected output is then built.
    auto const authorize = requests_to(*fake, "/authorize");
    ASSERT_EQ(authorize.size(), 1u);
    EXPECT_EQ(login.out, fmt::format("Opening Velmox Cloud sign-in in your browser\u2026\nhttps://velmox.app/authorize?{}\n{}", authorize[0].query, signed_in_line));
    auto const state = query_field(authorize[0], "state").value_or("");
    auto const redirect_uri = query_field(authorize[0], "redirect_uri").value_or("");
    // Cutting at the state parameter leaves the fixed start of the query to compare, since what
    // follows differs between runs.
    EXPECT_EQ(authorize[0].query.substr(0, authorize[0].query.find("&state=")), "response_type=code&client_id=t");
    EXPECT_EQ(state.size(), 22u);
    EXPECT_EQ(query_field(authorize[0], "code_challenge_method"), "S256");
    // The port is not known beforehand, so the test checks the text on both sides of it.
    EXPECT_TRUE(redirect_uri.starts_with("http://127.0.0.1:") && redirect_uri.ends_with("/callback")) << redirect_uri;
    EXPECT_EQ(query_field(authorize[0], "scope"), std::nullopt);

    auto const token = requests_to(*fake, "/oauth/token");
    ASSERT_EQ(token.size(), 1u);
    auto const verifier = token[0].form_field("code_verifier").value_or("");
    EXPECT_EQ(verifier.size(), 43u);
    // The challenge went out with the authorization and the verifier with the token request.
    // Hashing the one and comparing it with the other shows that both requests belong to the same
    // sign-in.
    EXPECT_EQ(challenge_of(verifier), query_field(authorize[0], "code_challenge"));
    EXPECT_EQ(token[0].form_field("grant_type"), "authorization_code");
    EXPECT_EQ(token[0].form_field("code"), "code-1");
    // OAuth requires the exchange to repeat the redirect address of the authorization, so the two
    // must be equal, port included.
    EXPECT_EQ(token[0].form_field("redirect_uri"), redirect_uri);
    EXPECT_EQ(token[0].form_field("client_id"), "t");
    EXPECT_EQ(token[0].header("Accept"), "application/json");

    // The state expected after sign-in, used again after the refused sign-out to show that nothing
    // was changed.
    auto const signed_in = velmox_core::config::CloudPreferences { true, production, std::nullopt, "t" };
    EXPECT_EQ(saved_cloud(), signed_in);
    auto const item = keyring_items();
    // The match stops at the expiry key because its value depends on the time of the run.
    EXPECT_NE(item.find(R"("access_token":"access-1","refresh_token":"refresh-1","expires_at":)"), std::string::npos) << item;
    auto const status = velmox::test::run_velmox({ "cloud", "status" });
    EXPECT_EQ(status.out, fmt::format("cloud: signed in  {}\nuploads: empty\n", production)) << status.err;

    // A refused revocation keeps the credential and the switch.
    auto const refused = velmox::test::run_velmox({ "cloud", "logout" });
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("OAuth revocation returned HTTP 400 Bad Request"), std::string::npos) << refused.err;
    EXPECT_EQ(keyring_items(), item);
    EXPECT_EQ(saved_cloud(), signed_in);

    // From here the fake accepts revocations, so the first sign-out in the steps below can finish.
    revocation_status = 200;
    // Signing out clears the switch and the client ID but keeps the server address.
    auto const signed_out = velmox_core::config::CloudPreferences { false, production, std::nullopt, std::nullopt };
    struct Step {
        std::string_view command;
        std::string_view line;
    };
    // The second sign-out finds no stored credential and must still succeed with the same line.
    // Disabling after that must leave the same preferences too, so the steps depend on their
    // order.
    Step const steps[] = {
        { "logout", "Velmox Cloud signed out; local captures and upload exports were kept\n" },
        { "logout", "Velmox Cloud signed out; local captures and upload exports were kept\n" },
        { "disable", "Velmox Cloud disabled; local captures and upload exports were kept\n" },
    };
    for (auto const& step : steps) {
        auto const result = velmox::test::run_velmox({ "cloud", std::string(step.command) });
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, step.line);
        EXPECT_EQ(keyring_items().find("access_token"), std::string::npos);
        EXPECT_EQ(saved_cloud(), signed_out);
    }
    // Only the sign-out with a stored credential asks the server.
    EXPECT_EQ(requests_to(*fake, "/oauth/revoke").size(), 2u);
    EXPECT_EQ(velmox::test::run_velmox({ "cloud", "status" }).out, fmt::format("cloud: disabled  {}\nuploads: empty\n", production));
}

// `velmox cloud login` as a child whose standard output the test reads while it runs.
class LoginChild {
public:
    // Starts the child with its output on a pipe. The test then calls read_line() as often as
    // needed and wait() at the end; the destructor cleans up if a failed assertion skips wait().
    explicit LoginChild(std::filesystem::path const& browser_directory)
    {
        int out[2];
        // Both pipe ends close when the child executes the program. The copy that dup2 makes as
        // standard output lacks that flag and stays open, so it is the child's one hold on the
        // pipe.
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // Putting the browser directory first in PATH makes a program there win over an installed
        // one of the same name.
        std::vector<std::string> environment { "VELMOX_OAUTH_EMBEDDED_BROWSER=", fmt::format("PATH={}:{}", browser_directory.string(), std::getenv("PATH")) };
        for (char** entry = environ; *entry; ++entry) {
            // Inherited entries with these two names are dropped; with duplicates it would be
            // unclear which value the child sees.
            if (!std::string_view(*entry).starts_with("PATH=") && !std::string_view(*entry).starts_with("VELMOX_OAUTH_EMBEDDED_BROWSER="))
                environment.emplace_back(*entry);
        }
        // The pointers refer to the strings' own storage, so they are taken after the vector is
        // complete. Adding a string later could move the others and leave the pointers dangling.
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        // posix_spawn finds the end of the list by this null pointer, and that of the arguments
        // likewise.
        envp.push_back(nullptr);
        std::vector<std::string> arguments { velmox::test::velmox_executable().string(), "cloud", "login", "--client-id", "t" };
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The first argument is also the path to run; posix_spawn does not search PATH for it.
        EXPECT_EQ(posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        // The parent's write end is closed next. While it was open, the pipe would not report its
        // end after the child exits, and read_line() would wait for its time limit instead.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_out = out[0];
    }
    ~LoginChild()
    {
        ::close(m_out);
        // After wait() the ID is -1 and nothing is signalled. Otherwise the child is killed first,
        // so that waitpid cannot hang on a login still waiting for its callback.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would close the same descriptor and kill the same process a second time.
    LoginChild(LoginChild const&) = delete;
    LoginChild& operator=(LoginChild const&) = delete;

    // The output up to and including the first line feed, or all of it at its end.
    std::string read_line()
    {
        std::string line;
        char c;
        // Reading one byte at a time leaves whatever follows the line feed in the pipe for the
        // next call.
        while (!line.ends_with('\n')) {
            pollfd readable { m_out, POLLIN, 0 };
            // Gives up after 30 seconds without a byte, so a silent child cannot hang the test. At
            // the end of the stream poll reports the closed pipe and read returns 0. In either
            // case the part read so far is returned, which may be empty.
            if (::poll(&readable, 1, 30'000) <= 0 || ::read(m_out, &c, 1) != 1)
                break;
            line += c;
        }
        return line;
    }

    int wait()
    {
        // Blocks with no time limit, so call it once read_line() has shown the end of the output.
        int status = 0;
        ::waitpid(std::exchange(m_pid, -1), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

TEST(CloudLogin, EmbeddedSignInHandsOverTheAddressAndOutwaitsOtherConnections)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    velmox::test::TempHome home;
    auto fake = FakeCloud::start();
    serve_sign_in(*fake, tokens_answer);
    // Must not run: the parent shows the page.
    Browser browser("touch \"$0.ran\"");

    LoginChild child(browser.path());
    // The child is now waiting for the callback, and the test plays the browser with the address
    // from this line.
    auto const hand_over = child.read_line();
    ASSERT_TRUE(hand_over.starts_with("VELMOX_OAUTH_URL=https://velmox.app/authorize?response_type=code&client_id=t&state=")) << hand_over;
    // Serves just as a holder for the query, so that query_field() can take it apart.
    FakeRequest authorize;
    // The 2 stands for the question mark and the final line feed. For "a?b=1" plus a line feed the
    // size is 6 and the mark is at 1, so 6 - 1 - 2 = 3 characters remain: "b=1".
    authorize.query = hand_over.substr(hand_over.find('?') + 1, hand_over.size() - hand_over.find('?') - 2);
    auto const redirect_uri = query_field(authorize, "redirect_uri").value_or("");
    // stoi stops at the first character that is no digit, so "40123/callback" gives 40123.
    auto const port = static_cast<std::uint16_t>(std::stoi(redirect_uri.substr(std::string_view("http://127.0.0.1:").size())));

    // A browser's speculative connection that never sends, and its icon request.
    velmox::test::LoopbackClient idle(port, std::nullopt);
    // This must be answered while the idle connection is still open, and a 404 must not end the
    // wait for the real callback.
    velmox::test::LoopbackClient icon(port, velmox::test::get_request("/favicon.ico"));
    EXPECT_EQ(velmox::test::answer_summary(icon.answer()), "404 Not Found 0");
    // The state from the address is handed back, as a real redirect would do, to tie the callback
    // to this sign-in.
    velmox::test::LoopbackClient callback(port, velmox::test::get_request(fmt::format("/callback?code=code-1&state={}", query_field(authorize, "state").value_or(""))));
    EXPECT_EQ(velmox::test::answer_summary(callback.answer()), "200 OK 241");

    EXPECT_EQ(child.read_line(), signed_in_line);
    // An empty result means the end of the output: nothing follows the success line.
    EXPECT_EQ(child.read_line(), "");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(browser.path() / "xdg-open.ran"));
    EXPECT_EQ(saved_cloud().oauth_client_id, "t");
}

TEST(CloudLogin, FailuresBeforeTheCallbackChangeNothing)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    velmox::test::TempHome home;
    auto fake = FakeCloud::start();
    serve_sign_in(*fake, tokens_answer);
    Browser browser;
    Browser failing_browser("exit 3");
    struct Case {
        std::vector<std::string> arguments;
        velmox::test::RunOptions options;
        std::string_view error;
        std::string_view out; // the start of standard output
    };
    // In the first four cases the arguments are refused before anything is printed. In the last
    // the address must already be on standard output, because the error tells the user to open it
    // by hand.
    Case const cases[] = {
        { { "--client-id", "" }, browser.options(), "OAuth client ID is invalid", "" },
        { { "--client-id", std::string(2049, 'c') }, browser.options(), "OAuth client ID is invalid", "" },
        { { "--client-id", "t", "--scope", std::string(257, 's') }, browser.options(), "OAuth scope is invalid", "" },
        { { "--client-id", "t", "--url", "https://api.example.test" }, browser.options(), "stable and beta builds sign in only to Velmox Cloud production", "" },
        { { "--client-id", "t" }, failing_browser.options(), "could not open the default browser; open the printed URL manually",
            "Opening Velmox Cloud sign-in in your browser\u2026\nhttps://velmox.app/authorize?" },
    };
    for (auto const& c : cases) {
        auto arguments = c.arguments;
        arguments.insert(arguments.begin(), { "cloud", "login" });
        auto const result = velmox::test::run_velmox(arguments, c.options);
        EXPECT_EQ(result.status, 1) << c.error;
        // Every string starts with an empty one, so for an empty expectation the second half
        // demands that the output be empty too.
        EXPECT_TRUE(result.out.starts_with(c.out) && (!c.out.empty() || result.out.empty())) << result.out;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    }
    EXPECT_TRUE(fake->requests().empty());
    // Not even a file with default settings may be left behind by a failed login.
    EXPECT_FALSE(std::filesystem::exists(home.support_directory() / "config.json"));
}

TEST(CloudLogin, RefusedTokenExchangeKeepsTheEarlierSignIn)
{
    if (!velmox::test::enter_cloud_sandbox(SandboxKeyring::Private))
        return;
    velmox::test::TempHome home;
    auto fake = FakeCloud::start();
    std::atomic<bool> refuse = false;
    // Reads the flag at each exchange, so the same fake grants the first sign-in and refuses the
    // second.
    serve_sign_in(*fake, [&] {
        return refuse ? FakeResponse { 400, R"({"error":"invalid_grant"})" } : tokens_answer();
    });
    Browser browser;
    ASSERT_EQ(velmox::test::run_velmox({ "cloud", "login", "--client-id", "t" }, browser.options()).status, 0);
    // Copies of the credential and the settings after the good sign-in, to be compared in full
    // after the refused one.
    auto const item = keyring_items();
    auto const preferences = velmox::test::read_file(home.support_directory() / "config.json");

    refuse = true;
    auto const result = velmox::test::run_velmox({ "cloud", "login", "--client-id", "t" }, browser.options());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("OAuth token exchange failed: Server returned error response: invalid_grant"), std::string::npos) << result.err;
    // The browser step succeeds this time, so the address may be printed, but the success line
    // must not follow.
    EXPECT_EQ(result.out.find("signed in"), std::string::npos) << result.out;
    EXPECT_EQ(keyring_items(), item);
    EXPECT_EQ(velmox::test::read_file(home.support_directory() / "config.json"), preferences);
}

}
