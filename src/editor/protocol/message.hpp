#pragma once

#include "editor/protocol/export_records.hpp"
#include "editor/protocol/library_records.hpp"
#include "editor/protocol/records.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmox_editor::protocol {

// Enumerations of command members, decoded from their exact lower-case written forms.
enum class OcrIndexMode {
    Pending, // "pending": recognise stills without (current) recognised text
    All,     // "all": recognise every still again
    Delete,  // "delete": stop indexing and discard all recognised text
};

enum class CaptureKind {
    Still,     // "still"
    Recording, // "recording"
};

enum class CloudEnvironment {
    Production,  // "production"
    Development, // "development"
};

// The update channel as the "config" command names it.
enum class UpdateChannel {
    Stable, // "stable"
    Beta,   // "beta"
};

// One decoded command of the editor page. The variants follow the order of the command
// schemas, which is the editor host's dispatch order (its handler table is indexed by
// `index()`); `Quit` comes from the host's own menu only and sits before `Cancel`.
// Every variant owns its texts, lists and records.
struct Message {
    struct Doc {
        std::string id;
        bool operator==(Doc const&) const = default;
    };
    struct Pointer {
        std::string id;
        bool operator==(Pointer const&) const = default;
    };
    struct Image {
        std::string id;
        bool operator==(Image const&) const = default;
    };
    struct Thumbnail {
        std::string id;
        bool operator==(Thumbnail const&) const = default;
    };
    struct S3ListBuckets {
        std::uint64_t request_id = 0;
        bool operator==(S3ListBuckets const&) const = default;
    };
    struct S3ListObjects {
        std::uint64_t request_id = 0;
        std::string bucket;
        std::optional<std::string> region;
        std::string prefix;
        std::optional<std::string> continuation_token;
        bool operator==(S3ListObjects const&) const = default;
    };
    struct S3ImportObject {
        std::uint64_t request_id = 0;
        std::string bucket;
        std::optional<std::string> region;
        std::string key;
        std::optional<std::string> etag;
        bool operator==(S3ImportObject const&) const = default;
    };
    struct SearchCaptures {
        std::uint64_t request_id = 0;
        std::string query;
        CaptureSearchFilters filters;
        bool operator==(SearchCaptures const&) const = default;
    };
    struct OcrIndex {
        OcrIndexMode mode = OcrIndexMode::Pending;
        bool operator==(OcrIndex const&) const = default;
    };
    struct SetCaptureTags {
        std::string id;
        std::vector<std::string> tags;
        bool operator==(SetCaptureTags const&) const = default;
    };
    struct SetCaptureTagsBulk {
        std::vector<CaptureTagsUpdate> updates;
        bool operator==(SetCaptureTagsBulk const&) const = default;
    };
    struct SetCaptureFlags {
        std::string id;
        CaptureFlags flags;
        bool operator==(SetCaptureFlags const&) const = default;
    };
    struct SetCaptureFlagsBulk {
        std::vector<CaptureFlagsUpdate> updates;
        bool operator==(SetCaptureFlagsBulk const&) const = default;
    };
    struct ExportCaptures {
        std::vector<std::string> ids;
        bool operator==(ExportCaptures const&) const = default;
    };
    struct CompressionEstimate {
        std::uint64_t request_id = 0;
        std::string png; // base64
        std::uint8_t level = 0;
        bool operator==(CompressionEstimate const&) const = default;
    };
    struct DeleteCapture {
        std::string id;
        bool operator==(DeleteCapture const&) const = default;
    };
    struct RevokeShare {
        std::string id;
        bool operator==(RevokeShare const&) const = default;
    };
    struct SetShareTitle {
        std::string id;
        std::string capture_id;
        std::string title;
        bool operator==(SetShareTitle const&) const = default;
    };
    struct EditorShortcutRecording {
        bool active = false;
        bool operator==(EditorShortcutRecording const&) const = default;
    };
    struct NewCapture {
        CaptureKind kind = CaptureKind::Still;
        bool operator==(NewCapture const&) const = default;
    };
    struct UpdateCheck {
        bool operator==(UpdateCheck const&) const = default;
    };
    struct UpdateDownload {
        bool operator==(UpdateDownload const&) const = default;
    };
    struct UpdateInstall {
        bool operator==(UpdateInstall const&) const = default;
    };
    struct UpdateAutomaticDownloads {
        bool enabled = false;
        bool operator==(UpdateAutomaticDownloads const&) const = default;
    };
    struct ScreenPermission {
        bool request = false;
        bool operator==(ScreenPermission const&) const = default;
    };
    struct ChooseSaveLocation {
        bool operator==(ChooseSaveLocation const&) const = default;
    };
    struct ResetSaveLocation {
        bool operator==(ResetSaveLocation const&) const = default;
    };
    struct ChooseScreenshotDirectory {
        bool operator==(ChooseScreenshotDirectory const&) const = default;
    };
    struct ResetScreenshotDirectory {
        bool operator==(ResetScreenshotDirectory const&) const = default;
    };
    struct ScanScreenshotDirectory {
        bool operator==(ScanScreenshotDirectory const&) const = default;
    };
    // Only the members the page changed are present; "uploadBackend" has no field.
    struct Config {
        std::optional<std::string> upload_script;
        std::optional<std::string> filename_template;
        std::optional<std::string> display_name_template;
        std::optional<std::string> color_scheme;
        std::optional<Retention> retention;
        std::optional<bool> notifications;
        std::optional<bool> use_custom_upload_script;
        std::optional<bool> include_window_titles;
        std::optional<std::string> capture_shortcut;
        std::optional<std::string> record_shortcut;
        std::optional<std::string> gallery_shortcut;
        std::optional<std::map<std::string, std::string>> editor_shortcut_overrides;
        std::optional<std::uint64_t> share_expiration_seconds;
        std::optional<UpdateChannel> update_channel;
        std::optional<bool> onboarding_completed;
        bool operator==(Config const&) const = default;
    };
    struct CloudLogin {
        CloudEnvironment environment = CloudEnvironment::Production;
        bool operator==(CloudLogin const&) const = default;
    };
    struct CloudLogout {
        bool operator==(CloudLogout const&) const = default;
    };
    struct CloudFeaturesLoad {
        bool operator==(CloudFeaturesLoad const&) const = default;
    };
    struct CloudShareSettingsLoad {
        bool operator==(CloudShareSettingsLoad const&) const = default;
    };
    struct CloudShareSettingsSave {
        std::optional<std::string> custom_domain;
        std::optional<std::string> fallback_origin;
        bool operator==(CloudShareSettingsSave const&) const = default;
    };
    struct WindowDrag {
        bool operator==(WindowDrag const&) const = default;
    };
    struct UiScale {
        double scale = 1;
        bool operator==(UiScale const&) const = default;
    };
    struct Persist {
        std::string id;
        std::string doc; // the annotation document's JSON text, not looked into
        bool operator==(Persist const&) const = default;
    };
    struct SetTitle {
        std::string id;
        std::string title;
        bool operator==(SetTitle const&) const = default;
    };
    struct Picker {
        std::uint64_t i = 0;
        double x = 0;
        double y = 0;
        double w = 0;
        double h = 0;
        bool operator==(Picker const&) const = default;
    };
    struct CopyImage {
        std::string png; // base64
        bool operator==(CopyImage const&) const = default;
    };
    // The first five members of "save", "upload" and "done".
    struct EditedStill {
        std::string id;
        std::string png;             // base64
        std::uint8_t compression = 0; // the level alone; 0 when the page sent none
        std::optional<std::uint32_t> width;
        std::optional<std::uint32_t> height;
        bool operator==(EditedStill const&) const = default;
    };
    struct Save : EditedStill {
        bool operator==(Save const&) const = default;
    };
    struct Upload : EditedStill {
        std::string script;
        std::optional<std::string> markdown_text;
        SharePolicy share_policy;
        bool operator==(Upload const&) const = default;
    };
    struct Done : EditedStill {
        bool operator==(Done const&) const = default;
    };
    // An animated export of an edited still ("sexport").
    struct StillExport {
        std::string id;
        std::string mode; // "save", "upload" or "done", as sent
        std::string png;  // base64, the flattened still
        std::optional<std::uint32_t> width;
        std::optional<std::uint32_t> height;
        double duration = 0; // seconds
        GifJson gif;
        std::vector<EffectJson> effects;
        std::optional<CrashZoomJson> crash_zoom;
        std::optional<KenBurnsJson> ken_burns;
        std::string script; // empty when the page sent none
        std::optional<std::string> markdown_text;
        SharePolicy share_policy; // the default policy when the page sent none

        friend bool operator==(StillExport const& a, StillExport const& b);
    };
    // An export of an edited recording ("vexport").
    struct VideoExport {
        std::string id;
        std::string mode;   // "save", "upload" or "done", as sent
        std::string format; // "mp4" or "gif" from the page; passed on unread
        TrimJson trim;
        std::vector<TrimJson> cuts;
        std::string loop; // "forever", "pingpong" or "once" from the page; passed on unread
        FiltersJson filters;
        GifJson gif;
        std::vector<ClipJson> clips;
        std::vector<EffectJson> effects;
        std::optional<CursorJson> cursor;
        std::string script;
        std::optional<std::string> markdown_text;
        SharePolicy share_policy;

        friend bool operator==(VideoExport const& a, VideoExport const& b);
    };
    struct CancelExport {
        std::string id;
        bool operator==(CancelExport const&) const = default;
    };
    // The editor menu's Quit item; no command text produces it.
    struct Quit {
        bool operator==(Quit const&) const = default;
    };
    // "cancel", and the editor menu's Close Window item.
    struct Cancel {
        bool operator==(Cancel const&) const = default;
    };

    using Variant = std::variant<Doc, Pointer, Image, Thumbnail, S3ListBuckets, S3ListObjects, S3ImportObject,
        SearchCaptures, OcrIndex, SetCaptureTags, SetCaptureTagsBulk, SetCaptureFlags, SetCaptureFlagsBulk,
        ExportCaptures, CompressionEstimate, DeleteCapture, RevokeShare, SetShareTitle, EditorShortcutRecording,
        NewCapture, UpdateCheck, UpdateDownload, UpdateInstall, UpdateAutomaticDownloads, ScreenPermission,
        ChooseSaveLocation, ResetSaveLocation, ChooseScreenshotDirectory, ResetScreenshotDirectory,
        ScanScreenshotDirectory, Config, CloudLogin, CloudLogout, CloudFeaturesLoad, CloudShareSettingsLoad,
        CloudShareSettingsSave, WindowDrag, UiScale, Persist, SetTitle, Picker, CopyImage, Save, Upload, Done,
        StillExport, VideoExport, CancelExport, Quit, Cancel>;

    Variant value;

    std::size_t index() const { return value.index(); }
    bool operator==(Message const&) const = default;
};

// The variant position of `Quit`, which has no command; "cancel" (command 48) is one past it.
inline constexpr std::size_t quit_variant_index = 48;
static_assert(std::variant_size_v<Message::Variant> == 50);
static_assert(std::is_same_v<std::variant_alternative_t<quit_variant_index, Message::Variant>, Message::Quit>);

}
