#include "editor/session/bootstrap/bootstrap.hpp"

#include "core/config/cloud_origins.hpp"
#include "core/config/directories.hpp"
#include "core/config/file_io.hpp"
#include "core/filename/date_format.hpp"
#include "core/library/capture_details.hpp"
#include "core/library/files.hpp"
#include "core/permission/permission.hpp"
#include "core/text/unicode.hpp"
#include "core/update/update.hpp"
#include "editor/json/json.hpp"
#include "editor/json/page_records.hpp"
#include "editor/session/bootstrap/font_families.hpp"
#include "editor/session/bootstrap/page.hpp"
#include "platform/parallel.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <unistd.h>

namespace velmox_editor::session::bootstrap {

namespace config = velmox_core::config;
namespace core_json = velmox_core::json;
namespace domain = velmox_core::library::domain;
namespace filename = velmox_core::filename;
using velmox_core::library::Library;

template<typename T>
static Value optional_value(std::optional<T> const& value)
{
    if (!value)
        return nullptr;
    return Value(*value);
}

// The offset written at the end of a text that parse_rfc3339 accepted: "Z" or "±HH:MM".
static std::chrono::seconds recorded_offset(std::string_view text)
{
    if (text.ends_with('Z') || text.ends_with('z'))
        return std::chrono::seconds(0);
    auto sign = text[text.size() - 6] == '-' ? -1 : 1;
    auto hours = (text[text.size() - 5] - '0') * 10 + (text[text.size() - 4] - '0');
    auto minutes = (text[text.size() - 2] - '0') * 10 + (text[text.size() - 1] - '0');
    return std::chrono::seconds(sign * (hours * 3600 + minutes * 60));
}

// "5 Mar 14:07" in the offset the capture was taken in; empty for a time that does not parse.
static std::string when_text(std::string_view created)
{
    auto instant = domain::parse_rfc3339(created);
    if (!instant)
        return {};
    static auto const format = filename::DateFormat::parse("%-d %b %H:%M");
    return format->format(filename::OffsetDateTime { *instant, recorded_offset(created) });
}

// A stored path as the page loads it: as stored for the built-in page, which lives in the
// library directory; absolute behind "/@fs/" for the development server.
static velmox::Result<std::string> page_path(Library const& library, std::string_view relative, PageSource page)
{
    if (page == PageSource::BuiltIn)
        return std::string(relative);
    auto absolute = TRY(velmox_core::library::files::checked_library_path(library.dir, relative));
    return "/@fs/" + config::shown(absolute);
}

// One entry's object from what was read about it, whether read for it alone or for the
// whole library at once.
static velmox::Result<EditorLibraryEntry> entry_object(Library const& library, domain::Entry const& entry, PageSource page,
    config::Preferences const& preferences, domain::CloudUpload const* upload, domain::Thumbnail const* thumbnail,
    velmox_core::library::CaptureTagging const& tagging)
{
    auto when = when_text(entry.created);
    Value thumbnail_path;
    if (thumbnail)
        thumbnail_path = TRY(page_path(library, thumbnail->file, page));
    auto file = TRY(page_path(library, entry.file, page));

    core_json::Object object;
    object.reserve(21);
    object.insert_or_assign("id", entry.id);
    object.insert_or_assign("file", std::move(file));
    object.insert_or_assign("w", entry.width);
    object.insert_or_assign("h", entry.height);
    object.insert_or_assign("when", std::move(when));
    object.insert_or_assign("kind", domain::kind_name(entry.kind));
    object.insert_or_assign("sourceApp", optional_value(entry.source_app));
    object.insert_or_assign("windowTitle", optional_value(entry.window_title));
    object.insert_or_assign("source", entry.provenance ? json::capture_source_to_value(*entry.provenance) : Value());
    object.insert_or_assign("title", optional_value(entry.title));
    object.insert_or_assign("displayName", entry.title ? *entry.title : entry.generated_display_name(preferences.display_name_template));
    object.insert_or_assign("tags", json::strings_to_array(tagging.tags));
    object.insert_or_assign("favorite", tagging.flags.favorite);
    object.insert_or_assign("retentionProtected", tagging.flags.retention_protected);
    Value status;
    if (upload)
        status = upload->revoked_at ? std::string("revoked") : upload->status;
    object.insert_or_assign("uploadStatus", std::move(status));
    object.insert_or_assign("shareId", upload ? optional_value(upload->share_id) : Value());
    object.insert_or_assign("shareUrl", upload ? optional_value(upload->remote_url) : Value());
    object.insert_or_assign("shareExpiresAt", upload ? optional_value(upload->share_expires_at) : Value());
    object.insert_or_assign("sharePassphraseProtected", upload && upload->passphrase_salt && upload->passphrase_verifier);
    object.insert_or_assign("shareRevokedAt", upload ? optional_value(upload->revoked_at) : Value());
    object.insert_or_assign("thumbnail", std::move(thumbnail_path));
    return Value(std::move(object));
}

velmox::Result<EditorLibraryEntry> library_entry_json(Library& library, domain::Entry const& entry, PageSource page,
    config::Preferences const& preferences, domain::CloudUpload const* upload)
{
    auto thumbnail = TRY(library.thumbnail(entry.id));
    auto tags = TRY(library.capture_tags(entry.id));
    auto flags = TRY(library.capture_flags(entry.id));
    velmox_core::library::CaptureTagging const tagging { std::move(tags), flags };
    return entry_object(library, entry, page, preferences, upload, thumbnail ? &*thumbnail : nullptr, tagging);
}

// What converting the whole list reads once for all its entries: a few queries, however many
// captures there are.
struct ListSources {
    std::vector<domain::CloudUpload> uploads;
    // Into `uploads`, by capture.
    std::map<std::string, domain::CloudUpload const*, std::less<>> upload_of;
    // At each entry's position in the list.
    std::vector<std::optional<domain::Thumbnail>> thumbnails;
    velmox_core::library::ByCaptureId<velmox_core::library::CaptureTagging> tagging;
};

static velmox::Result<ListSources> list_sources(Library& library)
{
    ListSources sources;
    sources.uploads = TRY(library.cloud_uploads());
    // Newest first, so the first record met for a capture is the one that counts.
    for (auto const& upload : sources.uploads) {
        if (upload.status == "deleted" || !upload.capture_id)
            continue;
        sources.upload_of.try_emplace(*upload.capture_id, &upload);
    }
    sources.thumbnails = TRY(velmox_core::library::all_thumbnails(library));
    sources.tagging = TRY(velmox_core::library::all_capture_tagging(library));
    return sources;
}

// The list's entry at `i`. Only reads what it is given, so any thread may convert any entry.
static velmox::Result<EditorLibraryEntry> list_entry(Library const& library, ListSources const& sources, std::size_t i,
    PageSource page, config::Preferences const& preferences)
{
    static velmox_core::library::CaptureTagging const untagged;
    auto const& entry = library.entries[i];
    auto const upload = sources.upload_of.find(entry.id);
    auto const tags = sources.tagging.find(entry.id);
    auto const& thumbnail = sources.thumbnails[i];
    return entry_object(library, entry, page, preferences, upload == sources.upload_of.end() ? nullptr : upload->second,
        thumbnail ? &*thumbnail : nullptr, tags == sources.tagging.end() ? untagged : tags->second);
}

// The first error of a list converted out of order, as a conversion one by one would have met it.
static velmox::Result<> first_failure(std::vector<std::optional<velmox::Error>>& failed)
{
    for (auto& error : failed) {
        if (error)
            return velmox::fail(std::move(*error));
    }
    return {};
}

// Converting a large library's entries is most of the list's time, and the conversions only
// read what they share: a few threads take batches of them, each entry keeping its place.
static constexpr std::size_t entries_a_batch = 1024;

velmox::Result<core_json::Array> library_json(Library& library, PageSource page, config::Preferences const& preferences)
{
    auto const sources = TRY(list_sources(library));
    core_json::Array entries(library.entries.size());
    std::vector<std::optional<velmox::Error>> failed(entries.size());
    velmox::platform::in_batches(entries.size(), entries_a_batch, [&](std::size_t i) {
        auto converted = list_entry(library, sources, i, page, preferences);
        if (converted)
            entries[i] = std::move(*converted);
        else
            failed[i] = std::move(converted).error();
    });
    TRY(first_failure(failed));
    return entries;
}

// The list's JSON text in the form the page's attribute takes (append_attribute_json), without
// its brackets, in one piece per batch of entries: the text of a large library's runs to tens of
// megabytes, which one thread took most of a second to write after the conversion.
static velmox::Result<std::vector<std::string>> library_json_pieces(Library& library, PageSource page,
    config::Preferences const& preferences)
{
    auto const sources = TRY(list_sources(library));
    auto const count = library.entries.size();
    std::vector<std::string> pieces((count + entries_a_batch - 1) / entries_a_batch);
    std::vector<std::optional<velmox::Error>> failed(pieces.size());
    velmox::platform::in_batches(pieces.size(), 1, [&](std::size_t batch) {
        auto& text = pieces[batch];
        std::string entry;
        auto const first = batch * entries_a_batch;
        auto const end = std::min(count, first + entries_a_batch);
        for (auto i = first; i < end; ++i) {
            auto converted = list_entry(library, sources, i, page, preferences);
            if (!converted) {
                failed[batch] = std::move(converted).error();
                return;
            }
            entry.clear();
            if (i > 0)
                entry += ',';
            json::write_value(entry, *converted);
            // Room for the batch at its first entry's size and a quarter more, rather than a
            // string that copies itself each time it doubles.
            if (i == first)
                text.reserve(entry.size() * (end - first) * 5 / 4);
            append_attribute_json(text, entry);
        }
    });
    TRY(first_failure(failed));
    return pieces;
}

std::string read_upload_script(Library const& library)
{
    velmox::platform::UniqueFd file(::open((library.dir / "upload-script.txt").c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return {};
    std::string text;
    char buffer[16384];
    while (true) {
        auto count = ::read(file.get(), buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return {};
        text.append(buffer, static_cast<std::size_t>(count));
    }
    if (velmox_core::text::to_utf8_lossy(text) != text)
        return {};
    return text;
}

static bool present(std::optional<std::string> const& text)
{
    return text && !text->empty();
}

static bool managed_cloud_configured(config::CloudPreferences const& cloud, bool credential_stored)
{
    return cloud.enabled && credential_stored && (present(cloud.development_token) || present(cloud.oauth_client_id))
        && cloud.api_base_url == config::production_api_origin();
}

// The development page may talk to a development cloud service; the built-in page never does.
static Value development_cloud_url(PageSource page)
{
    if (page != PageSource::DevelopmentServer)
        return nullptr;
    char const* value = std::getenv("VELMOX_CLOUD_DEV_URL");
    if (!value)
        return nullptr;
    std::string_view text(value);
    if (velmox_core::text::to_utf8_lossy(text) != text || velmox_core::text::trim_white_space(text).empty())
        return nullptr;
    return Value(text);
}

static Value preferences_json(config::Preferences const& preferences)
{
    core_json::Object object;
    object.insert_or_assign("filenameTemplate", preferences.filename_template);
    object.insert_or_assign("displayNameTemplate", preferences.display_name_template);
    object.insert_or_assign("colorScheme", preferences.color_scheme);
    object.insert_or_assign("retention", json::retention_to_value(preferences.retention));
    object.insert_or_assign("notifications", preferences.notifications);
    object.insert_or_assign("useCustomUploadScript", preferences.delivery.use_custom_upload_script);
    object.insert_or_assign("includeWindowTitles", preferences.privacy.include_window_titles);
    object.insert_or_assign("captureShortcut", preferences.shortcuts.capture);
    object.insert_or_assign("recordShortcut", preferences.shortcuts.record);
    object.insert_or_assign("galleryShortcut", preferences.shortcuts.gallery);
    object.insert_or_assign("editorShortcutOverrides", json::string_map_to_value(preferences.shortcuts.editor));
    object.insert_or_assign("shareExpirationSeconds", optional_value(preferences.share_expiration_seconds));
    object.insert_or_assign("updateChannel", config::update_channel_name(preferences.update_channel));
    return Value(std::move(object));
}

static Value search_index_json(velmox_core::library::search::SearchIndexStatus status)
{
    return json::search_index_status_to_value(protocol::SearchIndexStatus {
        .indexed = status.indexed,
        .pending = status.pending,
        .applications = std::move(status.applications),
        .tags = std::move(status.tags),
    });
}

// The record with an empty entry list, which the caller fills in its own form. `entries`
// builds the list and gives its length, between the members read before and after it, in the
// order the record is built.
template<typename Entries>
static velmox::Result<EditorBootstrap> bootstrap_record(Library& library, BootstrapRequest const& request, PageSource page,
    Entries const& entries)
{
    auto preferences = TRY(config::Preferences::load());
    auto search_index = TRY(library.search_index_status());
    auto const count = static_cast<std::uint64_t>(TRY(entries(preferences)));
    auto start_index = std::min(request.start_index, count == 0 ? 0 : count - 1);
    auto save_directory = preferences.delivery.output_directory;
    if (!save_directory)
        save_directory = TRY(config::default_screenshot_directory());
    auto screenshot_directory = preferences.screenshots.directory;
    if (!screenshot_directory)
        screenshot_directory = TRY(config::default_screenshot_directory());
    auto font_families = installed_font_families();

    core_json::Object record;
    record.insert_or_assign("library", core_json::Array());
    record.insert_or_assign("fontFamilies", json::strings_to_array(font_families));
    record.insert_or_assign("startIndex", start_index);
    record.insert_or_assign("gallery", request.gallery);
    record.insert_or_assign("settings", request.settings);
    record.insert_or_assign("searchIndex", search_index_json(std::move(search_index)));
    record.insert_or_assign("onboardingCompleted", preferences.onboarding.completed);
    auto const screen_recording_granted = request.screen_recording_granted
        ? *request.screen_recording_granted
        : velmox_core::permission::request() == velmox_core::permission::PermissionStatus::Granted;
    record.insert_or_assign("screenRecordingGranted", screen_recording_granted);
    record.insert_or_assign("saveDirectory", config::shown(*save_directory));
    record.insert_or_assign("screenshotDirectory", config::shown(*screenshot_directory));
    record.insert_or_assign("defaultUploadScript", "");
    record.insert_or_assign("uploadScript", read_upload_script(library));
    record.insert_or_assign("managedCloudConfigured", managed_cloud_configured(preferences.cloud, request.cloud_credential_stored));
    record.insert_or_assign("cloudApiBaseUrl", config::production_api_origin());
    record.insert_or_assign("uploadBackend", "managedCloud");
    record.insert_or_assign("backendChooserEnabled", false);
    record.insert_or_assign("developmentCloudUrl", development_cloud_url(page));
    record.insert_or_assign("updateState", json::update_state_to_value(velmox_core::update::read_update_state()));
    record.insert_or_assign("preferences", preferences_json(preferences));
    return Value(std::move(record));
}

velmox::Result<EditorBootstrap> editor_bootstrap(Library& library, BootstrapRequest const& request, PageSource page)
{
    core_json::Array entries;
    auto record = TRY(bootstrap_record(library, request, page, [&](config::Preferences const& preferences) -> velmox::Result<std::size_t> {
        entries = TRY(library_json(library, page, preferences));
        return entries.size();
    }));
    record.as_object()->insert_or_assign("library", std::move(entries));
    return record;
}

velmox::Result<std::vector<std::string>> editor_bootstrap_json(Library& library, BootstrapRequest const& request, PageSource page)
{
    std::vector<std::string> entries;
    auto const record = TRY(bootstrap_record(library, request, page, [&](config::Preferences const& preferences) -> velmox::Result<std::size_t> {
        entries = TRY(library_json_pieces(library, page, preferences));
        return library.entries.size();
    }));
    // The members by name, as value_to_string writes them, with the list's pieces in its place.
    auto const& object = *record.as_object();
    std::vector<core_json::Member const*> members;
    for (auto const& member : object)
        members.push_back(&member);
    static constexpr std::string_view list_name = "library";
    std::ranges::sort(members, {}, &core_json::Member::name);
    auto const list_at = std::ranges::lower_bound(members, list_name, {}, &core_json::Member::name);
    auto const write = [](std::string& text, core_json::Member const& member) {
        json::write_string(text, member.name);
        text += ':';
        json::write_value(text, member.value);
    };
    std::string before = "{";
    for (auto member = members.begin(); member != list_at; ++member) {
        write(before, **member);
        before += ',';
    }
    json::write_string(before, list_name);
    before += ":[";
    std::string after = "]";
    for (auto member = std::next(list_at); member != members.end(); ++member) {
        after += ',';
        write(after, **member);
    }
    after += '}';
    std::vector<std::string> pieces(1);
    pieces.reserve(entries.size() + 2);
    append_attribute_json(pieces.front(), before);
    std::ranges::move(entries, std::back_inserter(pieces));
    append_attribute_json(pieces.emplace_back(), after);
    return pieces;
}

}
