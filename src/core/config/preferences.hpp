#pragma once

#include "core/config/cloud_origins.hpp"
#include "core/filename/filename.hpp"
#include "core/json/value.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

// The user's preferences, kept in config.json in the application support directory.
// A value-initialised record holds the defaults (what an absent member means), and so
// does each section on its own. The record is a plain value: every process loads it
// afresh, changes a copy and saves it; nothing shares or watches it.
namespace velmox_core::config {

inline constexpr std::uint64_t current_preferences_version = 2;

struct OnboardingPreferences {
    bool completed = false;

    bool operator==(OnboardingPreferences const&) const = default;
};

struct ShortcutPreferences {
    // Control, Shift and a digit (U+2303, U+21E7); the agent falls back to these
    // defaults when it cannot register the configured keys.
    std::string capture = "\u2303\u21E74";
    std::string record = "\u2303\u21E75";
    std::string gallery = "\u2303\u21E76";
    // Overrides of the editor's shortcuts: shortcut name to shortcut text.
    std::map<std::string, std::string> editor;

    bool operator==(ShortcutPreferences const&) const = default;
};

struct CapturePreferences {
    bool include_cursor_in_stills = false;
    bool include_cursor_in_recordings = true;
    bool open_editor_after_capture = true;
    std::uint32_t countdown_seconds = 3;

    bool operator==(CapturePreferences const&) const = default;
};

struct ScreenshotPreferences {
    std::optional<std::filesystem::path> directory;

    bool operator==(ScreenshotPreferences const&) const = default;
};

struct DeliveryPreferences {
    bool copy_to_clipboard = true;
    bool save_to_file = false;
    std::optional<std::filesystem::path> output_directory;
    bool upload_on_save = false;
    bool use_custom_upload_script = false;

    bool operator==(DeliveryPreferences const&) const = default;
};

struct CloudPreferences {
    bool enabled = false;
    std::string api_base_url { production_api_origin() };
    // The two credential methods; at most one may be set.
    std::optional<std::string> development_token;
    std::optional<std::string> oauth_client_id;

    bool operator==(CloudPreferences const&) const = default;
};

struct RetentionPreferences {
    // None means no limit.
    std::optional<std::uint64_t> max_entries;
    std::optional<std::int64_t> max_age_days;
    std::optional<std::uint64_t> max_bytes;

    bool operator==(RetentionPreferences const&) const = default;
};

struct PrivacyPreferences {
    bool analytics = false;
    bool crash_reporting = false;
    bool include_window_titles = true;

    bool operator==(PrivacyPreferences const&) const = default;
};

enum class UpdateChannel {
    Stable,
    Beta,
};

// "stable" or "beta".
std::string_view update_channel_name(UpdateChannel channel);

struct Preferences {
    std::uint64_t version = current_preferences_version;
    OnboardingPreferences onboarding;
    std::string filename_template { filename::default_filename_template };
    std::string display_name_template { filename::default_display_name_template };
    std::string color_scheme = "Velmox";
    ShortcutPreferences shortcuts;
    CapturePreferences capture;
    ScreenshotPreferences screenshots;
    DeliveryPreferences delivery;
    std::optional<std::uint64_t> share_expiration_seconds;
    CloudPreferences cloud;
    RetentionPreferences retention;
    bool notifications = true;
    UpdateChannel update_channel = UpdateChannel::Stable;
    PrivacyPreferences privacy;
    // Top-level members of the loaded file that this release does not know, by name,
    // kept so that a load and a save do not lose what another release wrote.
    std::map<std::string, json::Value> other_members;

    // Reads config.json leniently: a missing file gives the defaults; a damaged file is
    // copied aside unchanged ("config.json.invalid-<UTC time>", mode 0600) and replaced
    // by the repaired record; a member or section that cannot be read takes its defaults;
    // a record that fails validation keeps only a valid cloud section, the version and the
    // unknown members. Fails only with "HOME is not set" (or a relative HOME) and with
    // "could not read <path>" for a read failure other than a missing file. Blocks on the
    // file system; any thread.
    static velmox::Result<Preferences> load();

    // The first rule the record breaks, with its message for the user; pure.
    velmox::Result<> validate() const;

    // Writes the record to config.json (version at least 2, mode 0600) after making the
    // application support directory and closing it to 0700, and after validating; a record
    // that fails validation is refused with the rule's message and nothing is written.
    // Blocks on the file system; any thread.
    velmox::Result<> save() const;

    bool operator==(Preferences const&) const = default;
};

// The cloud section's own rules (address, credential methods), which Preferences::validate
// applies too; the loader keeps a cloud section that passes them when it rebuilds a record.
velmox::Result<> validate_cloud(CloudPreferences const& cloud);

}
