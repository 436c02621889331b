/*
 * Runs account commands as child processes, one at a time, on a long-lived detached thread.
 * request() puts a request into a channel with room for one; the thread turns it into arguments,
 * waits for the child and sends back one result made from its exit status and outputs. A sign-in
 * also passes on the authorization address from the child's first line through a second channel,
 * and watches a third for a cancel. The worker counts as busy from an accepted request until
 * drain() has collected a result, so the owner must keep draining.
 */
#include "editor/session/workers/cloud_auth_worker.hpp"

#include "core/config/cloud_origins.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/text/unicode.hpp"
#include "core/worker/child.hpp"
#include "core/worker/thread.hpp"
#include "platform/log.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fmt/core.h>

namespace velmox_editor::cloud {

using velmox::fail;
using velmox::Result;
using velmox_core::worker::Child;
using velmox_core::worker::ChildLaunch;

static constexpr char const* log_target = "velmox_editor::cloud";
// How often a running sign-in looks for a cancel and for the child's end.
static constexpr std::chrono::milliseconds sign_in_check { 25 };
static constexpr std::string_view url_prefix = "VELMOX_OAUTH_URL=";
// The client the service knows this application by.
static constexpr char const* client_id = "velmox-macos";

namespace {

// Joins several lambdas into one visitor. Where a generic lambda is among them, one that names the
// exact type is preferred, so the generic one takes only what is left.
template<typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// What the worker thread co-owns.
struct Job {
    // Unset means the running executable itself.
    std::optional<std::filesystem::path> program;
    velmox_core::worker::Sender<std::string> presentations;
    // Emptied before each request and read only while a sign-in waits for its child to end.
    velmox_core::worker::Receiver<CloudAuthWorker::Cancel> cancels;
};

}

// A variable's value when it is set, valid UTF-8 and not blank; the fallback otherwise.
static std::string origin_from_environment(char const* name, std::string_view fallback)
{
    char const* value = std::getenv(name);
    if (!value)
        return std::string(fallback);
    std::string_view const text = value;
    // The lossy conversion changes bad bytes, so a difference means the value was not valid UTF-8.
    // Trimming only decides whether the value is blank; what is returned keeps its surrounding
    // white space.
    if (velmox_core::text::to_utf8_lossy(text) != text || velmox_core::text::trim_white_space(text).empty())
        return std::string(fallback);
    return std::string(text);
}

// Builds the arguments that follow the program's path. There is no generic branch, so a new kind
// of request does not compile until it is given its arguments here.
std::vector<std::string> child_arguments(CloudWorkerRequest const& request)
{
    return std::visit(Overloaded {
                          [](CloudWorkerRequest::Login const& login) {
                              namespace config = velmox_core::config;
                              // The environment can redirect only a development sign-in; a
                              // production one uses the fixed origins, whatever the variables
                              // hold.
                              auto const api = login.development
                                  ? origin_from_environment("VELMOX_CLOUD_DEV_URL", config::development_api_origin())
                                  : std::string(config::production_api_origin());
                              auto const sign_in = login.development
                                  ? origin_from_environment("VELMOX_CLOUD_DEV_AUTH_URL", config::development_web_origin())
                                  : std::string(config::production_web_origin());
                              return std::vector<std::string> { "cloud", "login", "--url", api, "--auth-url", sign_in, "--client-id",
                                  client_id, "--scope", "upload:write", "--scope", "shares:write" };
                          },
                          [](CloudWorkerRequest::Logout const&) { return std::vector<std::string> { "cloud", "logout" }; },
                          [](CloudWorkerRequest::Features const&) { return std::vector<std::string> { "cloud", "features" }; },
                          [](CloudWorkerRequest::ShareSettingsLoad const&) {
                              return std::vector<std::string> { "cloud", "share-settings" };
                          },
                          [](CloudWorkerRequest::ShareSettingsSave const& save) {
                              std::vector<std::string> arguments { "cloud", "share-settings", "--set" };
                              // An absent field adds no option, so with neither set the arguments
                              // end at "--set". A field that is present but empty is still passed
                              // on.
                              if (save.custom_domain) {
                                  arguments.push_back("--custom-domain");
                                  arguments.push_back(*save.custom_domain);
                              }
                              if (save.fallback_origin) {
                                  arguments.push_back("--fallback-origin");
                                  arguments.push_back(*save.fallback_origin);
                              }
                              return arguments;
                          },
                      },
        request.value);
}

// Picks the message for a failed command: its error text, else its output, else its status,
// skipping blank ones. With blank errors and the output "no access\n" the message is "no access".
// A success gives none, even if the child wrote to standard error.
std::optional<std::string> command_status_error(std::string_view status_description, bool success, std::string_view output,
    std::string_view errors)
{
    if (success)
        return std::nullopt;
    if (auto const text = velmox_core::text::trim_white_space(errors); !text.empty())
        return std::string(text);
    if (auto const text = velmox_core::text::trim_white_space(output); !text.empty())
        return std::string(text);
    return fmt::format("account command exited with {}", status_description);
}

static Result<> status_result(std::optional<velmox_core::worker::ExitStatus> const& status, Child& child)
{
    // Reaped elsewhere: nothing says how it ended, so only its outputs can.
    auto const description = status ? status->describe() : std::string("an unknown status");
    auto const output = velmox_core::text::to_utf8_lossy(child.output());
    auto const errors = velmox_core::text::to_utf8_lossy(child.errors());
    // A missing status counts as a failure, so with both outputs blank the message reads "account
    // command exited with an unknown status".
    if (auto error = command_status_error(description, status && status->success(), output, errors))
        return fail(std::move(*error));
    return {};
}

static Result<std::filesystem::path> program_path(Job const& job)
{
    if (job.program)
        return *job.program;
    std::error_code error;
    // Linux links this to the running executable, so the child is the same program whatever PATH
    // or the current directory is.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fail("could not locate the Velmox executable", velmox::Error { error.message(), {} });
    return path;
}

// `failure` heads only an error of the spawn itself; a program that cannot be located is reported
// in its own words.
static Result<Child> start_child(Job const& job, CloudWorkerRequest const& request, std::string_view failure,
    std::vector<std::pair<std::string, std::string>> environment = {})
{
    auto const program = TRY(program_path(job));
    ChildLaunch launch { .program = program, .environment = std::move(environment) };
    // By convention the first argument is the program's own path, so the command's words start at
    // index 1.
    launch.arguments.push_back(program.native());
    for (auto& argument : child_arguments(request))
        launch.arguments.push_back(std::move(argument));
    auto child = Child::spawn(launch);
    if (!child)
        return fail(std::string(failure), std::move(child).error());
    return std::move(*child);
}

// Ends a sign-in child that cannot go on and reaps it, rather than leave it waiting for a
// redirect that will never come.
static void end(Child& child)
{
    // SIGKILL cannot be caught or ignored, so the wait below is not held up by a child that
    // refuses to end.
    child.kill(SIGKILL);
    (void)child.wait();
}

// A sign-in has two phases: wait for the child's first line and hand on its address, then wait for
// the child's end or a cancel. A cancel sent during the first phase stays in its channel until the
// second. Each way out after a successful start either ends the child or waits for it, so none is
// left running.
static Result<> run_login(Job& job, CloudWorkerRequest const& request)
{
    auto child = TRY(start_child(job, request, "could not start the Velmox Cloud login command", { { "VELMOX_OAUTH_EMBEDDED_BROWSER", "1" } }));

    // Standard error is read alongside: a child that fills that pipe first would otherwise
    // never get to its first line.
    while (child.output().find('\n') == std::string::npos && child.output_open()) {
        auto exited = child.has_exited();
        if (!exited || *exited) {
            // The child may have written its line just before it ended, so what is left in the
            // pipes is read before the line is looked for.
            child.drain();
            break;
        }
        child.poll(sign_in_check);
    }
    auto const line_end = child.output().find('\n');
    // Without a line end, all that was read counts as the line. From "AB\nCD" the line is "AB\n",
    // three bytes, and "CD" stays in the output.
    auto const line_length = line_end == std::string::npos ? child.output().size() : line_end + 1;
    std::string const line = child.output().substr(0, line_length);
    // Removed from the output because status_result() may use the output as its message, which
    // would then show the authorization address.
    child.output().erase(0, line_length);
    if (velmox_core::text::to_utf8_lossy(line) != line) {
        end(child);
        return fail("could not read the Velmox Cloud authorization URL", velmox::Error { "stream did not contain valid UTF-8", {} });
    }
    // Only the end is trimmed: the line must begin with the prefix itself.
    auto const both_ends = velmox_core::text::trim_white_space(line);
    // The view runs from the line's first byte to where the trimmed text ends: "  AB \n" gives "
    // AB", whose leading spaces then fail the prefix test.
    std::string_view const trimmed = both_ends.empty() ? std::string_view() : std::string_view(line.data(), both_ends.data() + both_ends.size());
    // The prefix alone is refused too: it is 17 bytes long, so a line needs at least 18 to carry
    // an address.
    if (trimmed.size() <= url_prefix.size() || !trimmed.starts_with(url_prefix)) {
        end(child);
        return fail("cloud login did not provide a valid authorization result");
    }
    if (job.presentations.send(std::string(trimmed.substr(url_prefix.size()))) == velmox_core::worker::Send::Closed) {
        end(child);
        return fail("the editor closed before cloud sign-in could be presented");
    }

    while (true) {
        // A closed cancel channel (the session is gone) is no cancel: the child ends by itself.
        if (std::holds_alternative<CloudAuthWorker::Cancel>(job.cancels.try_receive())) {
            // Each round looks for a cancel before the child's exit, so a cancel already waiting
            // when the child has ended still reports the sign-in as cancelled.
            end(child);
            return fail("Velmox Cloud sign-in was cancelled");
        }
        auto const exited = child.has_exited();
        if (!exited) {
            end(child);
            return fail("could not monitor cloud sign-in", exited.error());
        }
        if (*exited)
            break;
        child.poll(sign_in_check);
    }
    // Picks up what was written between the last poll and the exit, since a failure's message is
    // taken from it.
    child.drain();
    auto const status = child.wait();
    return status_result(status, child);
}

// Serves sign-in and sign-out, where only success or a message counts. A sign-in needs its child
// watched while it runs; a sign-out is run to its end and does not look at cancels.
static Result<> run_account_change(Job& job, CloudWorkerRequest const& request)
{
    if (std::holds_alternative<CloudWorkerRequest::Login>(request.value))
        return run_login(job, request);
    auto child = TRY(start_child(job, request, "could not start the Velmox Cloud account command"));
    auto const status = child.run_to_end();
    return status_result(status, child);
}

// Runs a command that answers with a JSON object and returns that object written out again. `name`
// only words the errors; the command itself comes from the request.
static Result<std::string> run_account_command(Job& job, CloudWorkerRequest const& request, std::string_view name)
{
    auto child = TRY(start_child(job, request, fmt::format("could not start the Velmox Cloud {} command", name)));
    auto const status = child.run_to_end();
    // The status is judged before the output is parsed, so a failed command reports its own
    // message and not invalid JSON.
    TRY(status_result(status, child));
    auto const output = velmox_core::text::to_utf8_lossy(child.output());
    auto document = velmox_core::json::parse(velmox_core::text::trim_white_space(output));
    if (!document)
        return fail(fmt::format("cloud {} command returned invalid JSON", name), std::move(document).error());
    // Valid JSON is not enough: a bare number or an array is refused, so a success always carries
    // an object's text.
    if (!document->as_object())
        return fail(fmt::format("cloud {} command returned an invalid response", name));
    return velmox_core::json::to_string(*document, { .member_order = velmox_core::json::MemberOrder::AsStored });
}

static CloudReply reply_of(Result<std::string> result)
{
    if (!result)
        return std::unexpected(result.error().full());
    return std::move(*result);
}

// Turns a request into the matching kind of result, with failures carried inside it, so the thread
// has something to send back either way. Loading and saving the share settings answer with the
// same kind.
static CloudWorkerResult run(Job& job, CloudWorkerRequest const& request)
{
    return std::visit(Overloaded {
                          [&](CloudWorkerRequest::Features const&) {
                              return CloudWorkerResult { CloudWorkerResult::Features { reply_of(run_account_command(job, request, "features")) } };
                          },
                          [&](CloudWorkerRequest::ShareSettingsLoad const&) {
                              return CloudWorkerResult { CloudWorkerResult::ShareSettings { reply_of(run_account_command(job, request, "settings")) } };
                          },
                          [&](CloudWorkerRequest::ShareSettingsSave const&) {
                              return CloudWorkerResult { CloudWorkerResult::ShareSettings { reply_of(run_account_command(job, request, "settings")) } };
                          },
                          [&](auto const&) {
                              // Only sign-in and sign-out reach this branch, as the other kinds
                              // have their own above. An Auth result without a message means
                              // success.
                              auto const changed = run_account_change(job, request);
                              if (!changed)
                                  return CloudWorkerResult { CloudWorkerResult::Auth { changed.error().full() } };
                              return CloudWorkerResult { CloudWorkerResult::Auth {} };
                          },
                      },
        request.value);
}

// Makes the four channels, moves one end of each into the thread and returns the others for the
// members to keep.
CloudAuthWorker::Ends CloudAuthWorker::start(std::optional<std::filesystem::path> program)
{
    auto [request_sender, request_receiver] = velmox_core::worker::bounded_channel<CloudWorkerRequest>(1);
    auto [result_sender, result_receiver] = velmox_core::worker::unbounded_channel<CloudWorkerResult>();
    auto [presentation_sender, presentation_receiver] = velmox_core::worker::unbounded_channel<std::string>();
    auto [cancel_sender, cancel_receiver] = velmox_core::worker::unbounded_channel<Cancel>();
    auto body = [requests = std::move(request_receiver), results = std::move(result_sender),
                    job = Job { std::move(program), std::move(presentation_sender), std::move(cancel_receiver) }]() mutable {
        // Waits for the next request, and ends the loop when there will be none. A request is
        // finished before the next is taken, so at most one child runs.
        while (auto request = requests.receive()) {
            // A cancel meant for an earlier sign-in must not end this one.
            (void)job.cancels.drain();
            // Nobody is left to read results once that channel is closed, so the thread stops and
            // does not wait for another request.
            if (results.send(run(job, *request)) == velmox_core::worker::Send::Closed)
                return;
        }
    };
    // A thread that cannot start drops its ends, and the first request reports it stopped.
    if (auto started = velmox_core::worker::start_detached({ "velmox-cloud-auth", "vx-cloud-auth" }, std::move(body)); !started)
        velmox::log::error(log_target, "{}", started.error().full());
    return Ends { std::move(request_sender), std::move(result_receiver), std::move(presentation_receiver), std::move(cancel_sender) };
}

CloudAuthWorker::CloudAuthWorker()
    : CloudAuthWorker(start(std::nullopt))
{
}

// Runs `program` in place of the running executable, for every request of this worker.
CloudAuthWorker::CloudAuthWorker(std::filesystem::path program)
    : CloudAuthWorker(start(std::move(program)))
{
}

CloudAuthWorker::CloudAuthWorker(Ends ends)
    : m_requests(std::move(ends.requests))
    , m_results(std::move(ends.results))
    , m_presentations(std::move(ends.presentations))
    , m_cancels(std::move(ends.cancels))
{
}

velmox::Result<> CloudAuthWorker::request(CloudWorkerRequest request)
{
    // Stays set until drain() has taken a result, so a request is refused even when the thread has
    // already finished the one before.
    if (m_in_progress)
        return fail("a Velmox Cloud account change is already in progress");
    switch (m_requests.try_send(std::move(request))) {
    case velmox_core::worker::TrySend::Sent:
        // Set only once the request is in the channel; a full or closed channel leaves the worker
        // as it was.
        m_in_progress = true;
        return {};
    case velmox_core::worker::TrySend::Full:
        return fail("Velmox Cloud account change is busy");
    case velmox_core::worker::TrySend::Closed:
        break;
    }
    return fail("Velmox Cloud account worker stopped");
}

std::vector<CloudWorkerResult> CloudAuthWorker::drain()
{
    auto results = m_results.drain();
    // Only one request can be open, so any result answers it, failed or not. An empty drain leaves
    // the worker busy.
    if (!results.empty())
        m_in_progress = false;
    return results;
}

// Gives the addresses handed over since the last call. The sign-in goes on meanwhile, and its
// result comes later through drain().
std::vector<std::string> CloudAuthWorker::drain_presentations()
{
    return m_presentations.drain();
}

// Only leaves a cancel for the thread to find; the worker stays busy until drain() returns the
// sign-in's result. With no sign-in running it changes nothing, since the thread empties the
// channel before each request.
void CloudAuthWorker::cancel_sign_in()
{
    (void)m_cancels.try_send(Cancel {});
}

}
