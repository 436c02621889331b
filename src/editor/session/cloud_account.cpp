/*
 * Reports cloud account results to the page as native events and keeps the sign-in sheet in step
 * with the account worker. Authorization addresses come from the worker through present_sign_ins
 * and its results through send_results, while check_sheet notices a sheet that has gone away.
 * These three share m_sheet and m_sheet_seen, and the flag has meaning only while a sheet is held.
 * Whether the page is told the account is connected comes from the preferences, loaded anew for
 * each report.
 */
#include "editor/session/cloud_account.hpp"

#include "core/config/cloud_origins.hpp"
#include "core/config/preferences.hpp"
#include "core/config/url.hpp"
#include "editor/session/media/arguments.hpp"
#include "editor/session/responses.hpp"
#include "platform/log.hpp"

#include <fmt/core.h>

namespace velmox_editor::cloud {

using session::media::EventArguments;

static constexpr char const* log_target = "velmox_editor::cloud";

// Both places are filled either way, so the error is always the second argument: a reply gives
// [reply, null] and a failure [null, error].
static void send_reply(session::WebViewPort& web_view, std::string_view event, CloudReply const& reply)
{
    EventArguments arguments;
    if (reply)
        arguments.json(*reply).null();
    else
        arguments.null().string(reply.error());
    session::responses::emit_native_event(web_view, event, arguments.take());
}

void send_cloud_auth_result(session::WebViewPort& web_view, bool ok, std::optional<std::string> const& error)
{
    session::responses::emit_native_event(web_view, "cloudAuth", EventArguments().boolean(ok).string_or_null(error).take());
}

void send_cloud_features_result(session::WebViewPort& web_view, CloudReply const& reply)
{
    send_reply(web_view, "cloudFeatures", reply);
}

void send_cloud_share_settings_result(session::WebViewPort& web_view, CloudReply const& reply)
{
    send_reply(web_view, "cloudShareSettings", reply);
}

// An empty string counts as absent, so a blank token in the preferences does not make the account
// look connected.
static bool is_set(std::optional<std::string> const& value)
{
    return value && !value->empty();
}

void send_cloud_status(session::WebViewPort& web_view, std::optional<std::string> const& error)
{
    auto const preferences = velmox_core::config::Preferences::load();
    if (!preferences) {
        auto const refresh = fmt::format("could not refresh Velmox Cloud status: {}", preferences.error().full());
        // With an error "a" the page gets "a; could not refresh …", so the first cause is not lost
        // behind the second.
        send_cloud_auth_result(web_view, false, error ? fmt::format("{}; {}", *error, refresh) : refresh);
        return;
    }
    auto const& cloud = preferences->cloud;
    // The two arguments are independent: with cloud on, a blank token and a client id still give
    // true, and the error of a failed request can stand beside it.
    send_cloud_auth_result(web_view, cloud.enabled && (is_set(cloud.development_token) || is_set(cloud.oauth_client_id)), error);
}

// Both arms are temporaries of the worker's own type, so the worker is built in place and needs no
// move.
CloudAccount::CloudAccount(std::optional<std::filesystem::path> const& program)
    : m_worker(program ? CloudAuthWorker(*program) : CloudAuthWorker())
{
}

// The slash after the origin ends the match at the host, so a longer host that merely begins with
// the same text is not inspectable.
static velmox::Result<std::unique_ptr<session::SignInSheetPort>> present(session::WindowPort& window, std::string const& url)
{
    if (!velmox_core::config::parse_url(url))
        return velmox::fail("cloud authorization URL is invalid");
    // Only the development sign-in pages are worth inspecting.
    bool const inspectable = url.starts_with(fmt::format("{}/", velmox_core::config::development_web_origin()));
    return window.present_sign_in(url, inspectable);
}

void CloudAccount::present_sign_ins(session::WindowPort& window, session::WebViewPort& web_view)
{
    for (auto const& url : m_worker.drain_presentations()) {
        auto sheet = present(window, url);
        if (!sheet) {
            velmox::log::warn(log_target, "could not present cloud sign-in: {}", sheet.error().full());
            m_worker.cancel_sign_in();
            send_cloud_status(web_view, sheet.error().full());
            continue;
        }
        // The earlier sheet closes before the new one takes its place.
        m_sheet.reset();
        m_sheet = std::move(*sheet);
        // Without this, a new sheet not yet on screen would pass for one the user closed, and its
        // sign-in would be cancelled.
        m_sheet_seen = false;
    }
}

void CloudAccount::check_sheet()
{
    if (!m_sheet)
        return;
    if (m_sheet->is_visible()) {
        m_sheet_seen = true;
        return;
    }
    // A sheet not yet seen visible may simply not be mapped yet.
    if (!m_sheet_seen)
        return;
    // Dropping the sheet makes the next call return at once, so one closing cancels only once.
    m_worker.cancel_sign_in();
    m_sheet.reset();
}

void CloudAccount::send_results(session::WebViewPort& web_view)
{
    for (auto const& result : m_worker.drain()) {
        if (auto const* auth = std::get_if<CloudWorkerResult::Auth>(&result.value)) {
            // The sheet goes before the status is sent, and check_sheet then finds none to mistake
            // for one closed by the user.
            m_sheet.reset();
            send_cloud_status(web_view, auth->error);
        } else if (auto const* features = std::get_if<CloudWorkerResult::Features>(&result.value)) {
            send_cloud_features_result(web_view, features->reply);
        } else if (auto const* settings = std::get_if<CloudWorkerResult::ShareSettings>(&result.value)) {
            send_cloud_share_settings_result(web_view, settings->reply);
        }
    }
}

}
