/*
 * Runs the cloud subcommands. Each makes its cloud call first and prints to standard output only
 * once that has succeeded; an error goes back to the caller through TRY with nothing printed here.
 * Upload alone has a second step, the clipboard, which it prepares through a callback handed to
 * the upload.
 */
#include "app/cloud/account.hpp"
#include "app/cloud/session.hpp"
#include "app/cloud/upload.hpp"
#include "app/commands/commands.hpp"
#include "core/json/write.hpp"
#include "core/output/clipboard.hpp"

#include <fmt/core.h>

namespace velmox::application {

Result<> cloud_features_command()
{
    auto const features = TRY(cloud::load_features());
    fmt::print("{}\n", velmox_core::json::to_string(features));
    return {};
}

Result<> cloud_share_settings_command(cli::Cloud::ShareSettings const& options)
{
    // Both branches yield the same settings type, so a change prints in the same form as a plain
    // read.
    auto const settings = options.set ? TRY(cloud::save_share_settings(options.custom_domain, options.fallback_origin))
                                      : TRY(cloud::load_share_settings());
    fmt::print("{}\n", cloud::write_share_settings(settings));
    return {};
}

Result<> cloud_login_command(cli::Cloud::Login const& options)
{
    TRY(cloud::login_command(options.url, options.auth_url, options.client_id, options.scopes));
    fmt::print("Velmox Cloud signed in; managed sharing enabled\n");
    return {};
}

Result<> cloud_logout_command()
{
    TRY(cloud::logout_command());
    fmt::print("Velmox Cloud signed out; local captures and upload exports were kept\n");
    return {};
}

Result<> cloud_disable_command()
{
    TRY(cloud::logout_command());
    fmt::print("Velmox Cloud disabled; local captures and upload exports were kept\n");
    return {};
}

Result<> cloud_upload_command(cli::Cloud::Upload const& options)
{
    // The clipboard owner starts up while the upload runs rather than after it. One that
    // could not be started is started again for the copy, which then reports why it failed.
    std::optional<Result<platform::clipboard::StartedOwner>> owner;
    // The outcome is stored, not returned, so a failed start does not stop the upload; the
    // optional stays empty if the callback is never called.
    auto const start_owner = [&] { owner.emplace(platform::clipboard::StartedOwner::start()); };
    auto const uploaded = TRY(cloud::upload_command(options.file, options.capture_id, start_owner));
    // Two tests: the callback ran, and the start it made succeeded. Either one failing leads to
    // the copy that takes no owner.
    if (owner && *owner)
        TRY(velmox_core::output::copy_text_to_clipboard(uploaded.share_url, **owner));
    else
        TRY(velmox_core::output::copy_text_to_clipboard(uploaded.share_url));
    fmt::print("{}\nCopied URL (upload {})\n", uploaded.share_url, uploaded.upload_id);
    return {};
}

Result<> cloud_status_command()
{
    auto const status = TRY(cloud::status());
    fmt::print("{}", cloud::write_status(status));
    return {};
}

}
