/*
 * Writes a chosen folder, or its removal, into the saved preferences and answers the page with the
 * folder that now applies. Two constants hold what differs between the export location and the
 * screenshot folder, and each public function passes its own to the same helper. That helper
 * stores first, then reads the preferences again, and sends either one event or one status line.
 */
#include "editor/session/folders.hpp"

#include "core/config/directories.hpp"
#include "core/config/preferences.hpp"
#include "core/text/unicode.hpp"
#include "editor/session/media/arguments.hpp"
#include "editor/session/responses.hpp"

#include <fmt/format.h>

namespace velmox_editor::session::responses {

namespace {

using velmox_core::config::Preferences;

// The twins differ only in these.
struct FolderPreference {
    // Returns a reference into the given preferences, so one function serves both for reading the
    // folder and for assigning it; the reference must not outlive that object.
    std::optional<std::filesystem::path>& (*slot)(Preferences&);
    std::string_view event;
    // Needs one {} for the error text, as does `read_failed`; these formats are picked at run
    // time, so the compiler does not check them.
    std::string_view save_failed;
    std::string_view read_failed;
};

constexpr FolderPreference export_location {
    .slot = [](Preferences& preferences) -> std::optional<std::filesystem::path>& { return preferences.delivery.output_directory; },
    .event = "saveLocation",
    .save_failed = "Could not save the export location: {}",
    .read_failed = "Could not read the save location: {}",
};

constexpr FolderPreference screenshot_directory {
    .slot = [](Preferences& preferences) -> std::optional<std::filesystem::path>& { return preferences.screenshots.directory; },
    .event = "screenshotDirectory",
    .save_failed = "Could not save the screenshot folder: {}",
    .read_failed = "Could not read the screenshot folder: {}",
};

velmox::Result<> store(FolderPreference const& preference, std::optional<std::filesystem::path> const& folder)
{
    auto preferences = TRY(Preferences::load());
    // Changing one field of freshly loaded preferences keeps the other settings in the save.
    preference.slot(preferences) = folder;
    return preferences.save();
}

velmox::Result<std::filesystem::path> effective(FolderPreference const& preference)
{
    auto preferences = TRY(Preferences::load());
    if (auto const& folder = preference.slot(preferences))
        return *folder;
    return velmox_core::config::default_screenshot_directory();
}

void save_folder(WebViewPort& web_view, FolderPreference const& preference, std::optional<std::filesystem::path> const& folder)
{
    if (auto stored = store(preference, folder); !stored) {
        notify(web_view, fmt::format(fmt::runtime(preference.save_failed), stored.error().full()));
        return;
    }
    // When the folder was cleared, the default directory applies, so the path comes from the
    // preferences and not from `folder`.
    auto const path = effective(preference);
    if (!path) {
        notify(web_view, fmt::format(fmt::runtime(preference.read_failed), path.error().full()));
        return;
    }
    auto const text = velmox_core::text::to_utf8_lossy(path->native());
    emit_native_event(web_view, preference.event, media::EventArguments().string(text).take());
}

}

void save_export_location(WebViewPort& web_view, std::optional<std::filesystem::path> const& folder)
{
    save_folder(web_view, export_location, folder);
}

void save_screenshot_directory(WebViewPort& web_view, std::optional<std::filesystem::path> const& folder)
{
    save_folder(web_view, screenshot_directory, folder);
}

}
