/*
 * Runs a browser sign-in from start to finish. It checks its inputs, opens the loopback listener,
 * builds an authorization address around that port and a fresh verifier and state, and gives the
 * address to the parent process or the browser. It then blocks until the redirect brings a code,
 * exchanges the code for tokens and saves them under the credential lock. The order matters: the
 * address needs the listener's port, and the exchange needs the same verifier and redirect address
 * the authorization request was built from.
 */
#include "app/oauth/login.hpp"

#include "app/oauth/callback.hpp"
#include "app/oauth/credential.hpp"
#include "app/oauth/oauth_client.hpp"
#include "core/config/file_io.hpp"
#include "core/json/base64.hpp"
#include "core/text/unicode.hpp"
#include "platform/digest.hpp"
#include "platform/file_io.hpp"
#include "platform/http/http_client.hpp"
#include "platform/spawn_file_actions.hpp"

#include <fmt/core.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace velmox::oauth {

namespace http = velmox::platform::http;
using Clock = std::chrono::steady_clock;

// Some browsers keep the opener in the foreground for as long as they run.
static constexpr auto browser_start_limit = std::chrono::seconds(5);

// Decodes whole characters instead of testing bytes, since 0x85 is a control character as U+0085
// but also the second byte of "Å" (C3 85). The decoder moves the position forward, so the loop has
// no step of its own.
static bool has_control_character(std::string_view text)
{
    for (std::size_t position = 0; position < text.size();) {
        auto const c = velmox_core::text::next_scalar(text, position);
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
            return true;
    }
    return false;
}

// The limit counts bytes, not characters. Lossy conversion changes text only where it is not valid
// UTF-8, so equality proves validity before the characters are decoded.
static bool is_valid_text(std::string_view text, std::size_t max_bytes)
{
    return !text.empty() && text.size() <= max_bytes && velmox_core::text::to_utf8_lossy(text) == text && !has_control_character(text);
}

static Result<std::string> random_text(std::size_t bytes)
{
    std::vector<std::uint8_t> random(bytes);
    if (auto const filled = platform::fill_random(random); !filled)
        return fail("could not generate random bytes for the OAuth sign-in", filled.error());
    return velmox_core::json::encode_base64url(random);
}

// Hashes the verifier's encoded text, not the random bytes behind it, because the text is what the
// server later receives and hashes for comparison.
static std::string pkce_challenge(std::string_view verifier)
{
    return velmox_core::json::encode_base64url(platform::sha256(verifier));
}

// Splits the digits after 8, 12, 16 and 20 characters; with 32 digits the groups are 8-4-4-4-12,
// the usual UUID form.
static std::string new_credential_id()
{
    auto const hex = velmox_core::config::random_uuid_hex();
    return fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4), hex.substr(16, 4), hex.substr(20));
}

static std::int64_t unix_now()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

static Result<> hand_over(std::string_view url)
{
    auto const line = fmt::format("VELMOX_OAUTH_URL={}\n", url);
    // The flush is needed because output to a pipe is buffered: the parent would not see the
    // address while this process already waits for the redirect. Unlike the browser path, a failed
    // write ends the sign-in, as nobody else would learn the address.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
        return fail(platform::system_error("could not hand authorization to Velmox", errno));
    return {};
}

// The exit status of the process once it has ended within the limit, none while it runs.
static std::optional<int> wait_at_most(pid_t pid, Clock::duration limit)
{
    // A steady clock keeps the limit right when the system time is changed.
    auto const until = Clock::now() + limit;
    for (;;) {
        int status = 0;
        // Polls without blocking, about every 50 milliseconds. The value returned is the raw wait
        // status, which the caller must take apart with the WIFEXITED family.
        auto const ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return status;
        if (ended < 0 && errno != EINTR)
            return std::nullopt;
        if (Clock::now() >= until)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

static Result<> open_in_browser(std::string const& url)
{
    // A closed standard output must not stop the browser from opening.
    fmt::print("Opening Velmox Cloud sign-in in your browser\u2026\n{}\n", url);
    std::fflush(stdout);

    // The browser may outlive this command; it must not hold the pipes of whoever reads
    // this command's output.
    platform::SpawnFileActions actions;
    // All three standard streams are pointed at the null device, input for reading and the outputs
    // for writing.
    for (int fd : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    std::string program = "xdg-open";
    // The argument array needs writable characters, hence the copies. The address travels as one
    // argument and no shell interprets its "&" signs.
    std::string argument = url;
    char* argv[] = { program.data(), argument.data(), nullptr };
    pid_t pid = -1;
    // The error is the return value here; errno is not the place to look.
    if (int const error = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv, environ); error != 0)
        return fail(platform::system_error("could not open the default browser", error));

    auto const status = wait_at_most(pid, browser_start_limit);
    if (!status) {
        // Still running counts as opened. The detached thread collects the exit status later, so
        // the child does not remain a zombie while the sign-in goes on.
        std::thread([pid] {
            int ignored = 0;
            while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return {};
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return fail("could not open the default browser; open the printed URL manually");
    return {};
}

// The endpoint must not already carry a query, since "?" is appended directly. Values are
// form-encoded so that none can add or split a parameter.
static std::string authorization_url(OAuthClient const& client, std::string_view state, std::string_view challenge, std::span<std::string const> scopes)
{
    auto url = fmt::format("{}?response_type=code&client_id={}&state={}&code_challenge={}&code_challenge_method=S256&redirect_uri={}",
        url_text(client.authorization_endpoint), http::form_encode(client.client_id), http::form_encode(state),
        http::form_encode(challenge), http::form_encode(client.redirect_uri.value_or("")));
    // Without scopes the parameter is left out entirely. Otherwise "a" and "b" become the single
    // value "a b" before encoding.
    if (scopes.empty())
        return url;
    std::string joined;
    for (auto const& scope : scopes) {
        if (!joined.empty())
            joined += ' ';
        joined += scope;
    }
    return url + "&scope=" + http::form_encode(joined);
}

Result<> login(std::string_view api_base_url_text, std::string_view sign_in_base_url_text, std::string_view client_id, std::span<std::string const> scopes)
{
    auto const api_base_url = TRY(validate_service_url(api_base_url_text));
    auto const sign_in_base_url = TRY(validate_service_url(sign_in_base_url_text));
    if (!is_valid_text(client_id, 2048))
        return fail("OAuth client ID is invalid");
    // Scopes are checked before the listener opens too, so that bad input never leaves a
    // port open even for a moment.
    for (auto const& scope : scopes) {
        if (!is_valid_text(scope, 256))
            return fail("OAuth scope is invalid");
    }

    // Listening starts before the address is shown, so even an immediate redirect finds the port
    // open.
    auto const listener = TRY(LoopbackListener::open());
    auto redirect_uri = fmt::format("http://127.0.0.1:{}/callback", listener.port());
    auto const client = TRY(oauth_client(api_base_url, sign_in_base_url, std::string(client_id), redirect_uri));
    // The verifier stays in this process until the exchange; the browser sees only its hash. The
    // state is a separate random value that ties the redirect to this attempt.
    auto const verifier = TRY(random_text(32));
    auto const challenge = pkce_challenge(verifier);
    auto const state = TRY(random_text(16));
    auto const url = authorization_url(client, state, challenge, scopes);
    // Created before the browser opens, so a failure here shows up before the user has gone
    // through the sign-in.
    auto agent = TRY(http_agent());

    if (std::getenv(embedded_browser_variable))
        TRY(hand_over(url));
    else
        TRY(open_in_browser(url));

    auto const code = TRY(serve_callback(listener, state));
    // The redirect address must be the same as in the authorization request, or the server refuses
    // the code.
    auto answer = request_token(agent, client,
        { { "grant_type", "authorization_code" }, { "code", code }, { "code_verifier", verifier }, { "redirect_uri", redirect_uri } });
    if (!answer)
        return fail(fmt::format("OAuth token exchange failed: {}", answer.error().message));

    StoredTokens tokens;
    tokens.issuer = issuer(api_base_url);
    tokens.client_id = client_id;
    // Each sign-in gets a new id, so its account key differs from that of an earlier one.
    tokens.credential_id = new_credential_id();
    tokens.access_token = std::move(answer->access_token);
    tokens.refresh_token = std::move(answer->refresh_token);
    tokens.expires_at = expiry_time(answer->expires_in, unix_now());

    // Taken only now: holding it during the wait for the browser could block other processes'
    // refreshes for minutes.
    auto const lock = TRY(CredentialLock::acquire());
    return save_stored_tokens(api_base_url, client_id, tokens);
}

}
