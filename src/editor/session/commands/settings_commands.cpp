/*
 * Carries out the page's settings commands: preferences, updates, folders, screen permission,
 * zoom, the symbol picker and image copying. The visit at the end picks a Handler overload at
 * compile time and returns false for a command that has none. A Handler is built for each message
 * and holds just a reference to the context, so nothing is remembered between messages. Preference
 * changes are loaded, merged and saved first, and the running shortcuts and update channel follow
 * only after a successful save.
 */
#include "editor/session/commands/commands.hpp"

#include "core/config/preferences.hpp"
#include "core/config/write_atomically.hpp"
#include "core/json/base64.hpp"
#include "core/library/library.hpp"
#include "core/output/clipboard.hpp"
#include "core/permission/permission.hpp"
#include "core/update/update.hpp"
#include "editor/menu/menu.hpp"
#include "editor/protocol/message.hpp"
#include "editor/session/folders.hpp"
#include "editor/session/media/arguments.hpp"
#include "editor/session/responses.hpp"
#include "platform/log.hpp"
#include "platform/screen_access.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace velmox_editor::session::commands {

using protocol::Message;
using responses::notify;
using velmox_core::config::Preferences;
using velmox_core::update::UpdateRequest;

static constexpr char const* log_target = "velmox_editor::session::pump";
static constexpr double smallest_ui_scale = 0.7;
static constexpr double largest_ui_scale = 1.6;

namespace {

// Whether the command changes any preference; the upload script lives in its own file and
// "uploadBackend" is never applied.
bool changes_preferences(Message::Config const& config)
{
    // Presence counts, not value: notifications given as false is still a change. A field added to
    // apply must be listed here too, or a command carrying only that field returns before anything
    // is saved.
    return config.filename_template || config.display_name_template || config.color_scheme || config.retention
        || config.notifications || config.use_custom_upload_script || config.include_window_titles
        || config.capture_shortcut || config.record_shortcut || config.gallery_shortcut
        || config.editor_shortcut_overrides || config.share_expiration_seconds || config.update_channel
        || config.onboarding_completed;
}

template<typename T, typename U>
void assign_if(std::optional<T> const& given, U& preference)
{
    // An absent field leaves the loaded preference as it was.
    if (given)
        preference = *given;
}

void apply(Message::Config const& config, Preferences& preferences)
{
    assign_if(config.filename_template, preferences.filename_template);
    assign_if(config.display_name_template, preferences.display_name_template);
    assign_if(config.color_scheme, preferences.color_scheme);
    // The three limits travel together, so a given retention overwrites all of them.
    if (auto const& retention = config.retention) {
        preferences.retention.max_entries = retention->max_entries;
        preferences.retention.max_age_days = retention->max_age_days;
        preferences.retention.max_bytes = retention->max_bytes;
    }
    assign_if(config.notifications, preferences.notifications);
    assign_if(config.use_custom_upload_script, preferences.delivery.use_custom_upload_script);
    assign_if(config.include_window_titles, preferences.privacy.include_window_titles);
    assign_if(config.capture_shortcut, preferences.shortcuts.capture);
    assign_if(config.record_shortcut, preferences.shortcuts.record);
    assign_if(config.gallery_shortcut, preferences.shortcuts.gallery);
    assign_if(config.editor_shortcut_overrides, preferences.shortcuts.editor);
    // Zero clears the stored expiration: 0 becomes an empty optional, while 3600 is kept as 3600.
    // An absent field changes nothing.
    if (auto const seconds = config.share_expiration_seconds)
        preferences.share_expiration_seconds = *seconds == 0 ? std::nullopt : std::optional(*seconds);
    if (auto const channel = config.update_channel) {
        preferences.update_channel = *channel == protocol::UpdateChannel::Beta ? velmox_core::config::UpdateChannel::Beta
                                                                               : velmox_core::config::UpdateChannel::Stable;
    }
    assign_if(config.onboarding_completed, preferences.onboarding.completed);
}

velmox::Result<> save_preferences(Message::Config const& config)
{
    // Starts from the saved preferences so that fields the command leaves out survive the save. If
    // loading fails, TRY returns the error before anything is written.
    auto preferences = TRY(Preferences::load());
    apply(config, preferences);
    return preferences.save();
}

// Adding an overload for a command is enough to route it here, because dispatch asks the compiler
// whether the call is possible.
struct Handler {
    CommandContext& context;

    WebViewPort& view() { return context.web_view; }

    // Speaks up only on failure. The text is checked at run time rather than by the compiler, so
    // it must be a valid format string with one placeholder for the error.
    void post(UpdateRequest request, std::string_view failure)
    {
        if (auto posted = velmox_core::update::post_update_request(request); !posted)
            notify(view(), fmt::format(fmt::runtime(failure), posted.error().full()));
    }

    void operator()(Message::UpdateCheck const&) { post(UpdateRequest::Check, "Could not check for updates: {}"); }
    void operator()(Message::UpdateDownload const&) { post(UpdateRequest::Download, "Could not start the update: {}"); }
    void operator()(Message::UpdateInstall const&) { post(UpdateRequest::Install, "Could not install the update: {}"); }
    void operator()(Message::UpdateAutomaticDownloads const& command)
    {
        post(command.enabled ? UpdateRequest::EnableAutomaticDownloads : UpdateRequest::DisableAutomaticDownloads,
            "Could not change automatic updates: {}");
    }

    void operator()(Message::ScreenPermission const& command)
    {
        // Without the request flag the command only reports the current state and prompts for
        // nothing.
        if (command.request) {
            using velmox_core::permission::PermissionStatus;
            switch (velmox_core::permission::request()) {
            case PermissionStatus::Granted:
                break;
            case PermissionStatus::NotRequested:
                velmox::log::warn(log_target, "suppressed Screen Recording prompt inherited from a coding-agent session");
                break;
            case PermissionStatus::Denied:
                velmox_core::permission::open_settings();
                break;
            }
        }
        // Probes the screen itself instead of trusting the status above, so the page gets an
        // answer on every path, including when no request was made.
        bool const granted = velmox::platform::screen_access::root_window_readable();
        responses::emit_native_event(view(), "screenPermission", media::EventArguments().boolean(granted).take());
    }

    std::optional<std::filesystem::path> choose_directory(std::string_view title, std::string_view message)
    {
        // A missing window gives an empty result, which both callers treat as no choice and leave
        // the saved folder alone.
        if (!context.window)
            return std::nullopt;
        return context.window->choose_directory(title, message);
    }

    void operator()(Message::ChooseSaveLocation const&)
    {
        // The test keeps an empty choice from being passed on, since an empty folder is what the
        // reset command sends.
        if (auto folder = choose_directory("Choose Velmox save location", "New exports will be saved in this folder."))
            responses::save_export_location(view(), folder);
    }
    void operator()(Message::ResetSaveLocation const&) { responses::save_export_location(view(), std::nullopt); }
    void operator()(Message::ChooseScreenshotDirectory const&)
    {
        if (auto folder = choose_directory("Choose screenshot folder", "Images in this folder will be copied into your private Velmox gallery."))
            responses::save_screenshot_directory(view(), folder);
    }
    void operator()(Message::ResetScreenshotDirectory const&) { responses::save_screenshot_directory(view(), std::nullopt); }

    void write_upload_script(std::string const& script)
    {
        // The size is in bytes and the limit itself is allowed; a longer script leaves the
        // existing file untouched.
        if (script.size() > upload_script_limit)
            return;
        auto const written = velmox_core::config::write_atomically(context.library.dir / upload_script_file, script);
        if (!written)
            velmox::log::error(log_target, "could not save upload script: {}", written.error().full());
    }

    void operator()(Message::Config const& command)
    {
        // Comes before the preference test because the script is a file of its own: a command that
        // carries only a script returns at that test. A failed write does not stop the preferences
        // from being saved.
        if (command.upload_script)
            write_upload_script(*command.upload_script);
        if (!changes_preferences(command))
            return;
        // Returning here keeps the menu and the updater from taking on settings that were not
        // stored.
        if (auto saved = save_preferences(command); !saved) {
            velmox::log::error(log_target, "could not save local preferences: {}", saved.error().full());
            notify(view(), fmt::format("Could not save local preferences: {}", saved.error().full()));
            return;
        }
        if (command.editor_shortcut_overrides && context.shortcuts)
            menu::apply_shortcut_overrides(*context.shortcuts, *command.editor_shortcut_overrides);
        if (auto const channel = command.update_channel) {
            auto const request = *channel == protocol::UpdateChannel::Beta ? UpdateRequest::UseBetaChannel : UpdateRequest::UseStableChannel;
            // The channel is already saved by now, so a failed post is logged and the notice below
            // still goes out.
            if (auto posted = velmox_core::update::post_update_request(request); !posted)
                velmox::log::warn(log_target, "could not apply update channel: {}", posted.error().full());
        }
        notify(view(), "Local preferences saved.");
    }

    void operator()(Message::UiScale const& command)
    {
        // NaN has to be caught before the clamp, whose comparisons are all false for it and would
        // let it through. Infinities are ignored too, while finite values are limited: 2.0 becomes
        // 1.6 and 0.5 becomes 0.7.
        if (!std::isfinite(command.scale))
            return;
        view().set_zoom(std::clamp(command.scale, smallest_ui_scale, largest_ui_scale));
    }

    void operator()(Message::Picker const& command)
    {
        if (!view().open_picker(command.i, command.x, command.y, command.w, command.h))
            notify(view(), "Could not open the Emoji & Symbols picker.");
    }

    velmox::Result<> copy_image(std::string_view base64)
    {
        auto const png = velmox_core::json::decode_base64(base64);
        // Turning bad base64 into an error gives the caller a single failure path for decoding and
        // for the clipboard.
        if (!png)
            return velmox::fail("editor exported invalid clipboard image data");
        return velmox_core::output::copy_png_to_clipboard(*png);
    }

    void operator()(Message::CopyImage const& command)
    {
        if (auto copied = copy_image(command.png); !copied) {
            velmox::log::error(log_target, "could not copy editor image: {}", copied.error().full());
            notify(view(), fmt::format("Could not copy image: {}", copied.error().full()));
            return;
        }
        notify(view(), "Image copied to clipboard.");
    }
};

// Only checks that the call compiles, with a non-const handler and a const command as in the
// dispatch below; nothing runs.
template<typename Command>
concept Handled = requires(Handler handler, Command const& command) { handler(command); };

}

bool dispatch_settings_command(CommandContext& context, Message const& message)
{
    Handler handler { context };
    return std::visit(
        [&]<typename Command>(Command const& command) {
            // This must be if constexpr: in a plain if, the call would fail to compile for every
            // command without an overload.
            if constexpr (Handled<Command>) {
                handler(command);
                return true;
            } else {
                return false;
            }
        },
        message.value);
}

}
