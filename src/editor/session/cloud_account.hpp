#pragma once

#include "editor/session/ports.hpp"
#include "editor/session/workers/cloud_auth_worker.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// The session's side of the cloud account: the account worker, the sign-in sheet it asks
// for, and the events that report both to the page. Main thread.
namespace velmox_editor::cloud {

// `cloudAuth` [ok, error or null].
void send_cloud_auth_result(session::WebViewPort& web_view, bool ok, std::optional<std::string> const& error);
// `cloudFeatures` and `cloudShareSettings`: [the JSON or null, the error or null].
void send_cloud_features_result(session::WebViewPort& web_view, CloudReply const& reply);
void send_cloud_share_settings_result(session::WebViewPort& web_view, CloudReply const& reply);

// `cloudAuth` with ok worked out from the preferences as they are now: cloud sharing on
// with a development token or an OAuth client id. Preferences that cannot be read give
// false and "could not refresh Velmox Cloud status: …", after `error` when there is one.
void send_cloud_status(session::WebViewPort& web_view, std::optional<std::string> const& error);

class CloudAccount {
public:
    // The worker runs `program`, or this executable when none is given.
    explicit CloudAccount(std::optional<std::filesystem::path> const& program);

    CloudAuthWorker& worker() { return m_worker; }

    // Shows each authorization address in a sheet over the window, replacing an earlier
    // sheet. An address our parser refuses, or a sheet that cannot be shown, cancels the
    // sign-in and reports "cloudAuth" at once.
    void present_sign_ins(session::WindowPort& window, session::WebViewPort& web_view);
    // A sheet seen visible and now hidden was closed by the user: the sign-in is cancelled.
    void check_sheet();
    // Reports the worker's results; a finished sign-in or sign-out closes the sheet.
    void send_results(session::WebViewPort& web_view);

private:
    CloudAuthWorker m_worker;
    std::unique_ptr<session::SignInSheetPort> m_sheet;
    bool m_sheet_seen = false;
};

}
