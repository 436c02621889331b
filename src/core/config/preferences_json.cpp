/*
 * Converts between the JSON document of config.json and the Preferences record. On the way in,
 * migrate_legacy_preferences updates an old document in place, then read_preferences takes the
 * known members out one by one and keeps the rest as other_members. Sections go through
 * read_section and SectionReader, which accept an object or a positional array and yield a whole
 * section or nothing. On the way out, write_preferences emits objects with the same member names,
 * so a name changed on one side must change on the other.
 */
#include "core/config/preferences_json.hpp"

#include "core/json/record.hpp"
#include "core/json/write.hpp"
#include "core/text/unicode.hpp"

#include <span>

namespace velmox_core::config {

namespace fs = std::filesystem;
using json::Positions;
using json::Value;

// Both the reader and the writer take their spelling from here. A value other than Beta gives
// "stable".
std::string_view update_channel_name(UpdateChannel channel)
{
    return channel == UpdateChannel::Beta ? "beta" : "stable";
}

void migrate_legacy_preferences(json::Object& document)
{
    // A version that is an unsigned number other than 1 ends the migration, so 0 and 2 are both
    // left alone. A missing version, or one that is not an unsigned number, is treated like
    // version 1.
    if (auto const* version = document.find("version"); version && version->as_unsigned() && *version->as_unsigned() != 1)
        return;
    if (auto* retention = document.find("retention"); retention && retention->as_object()) {
        struct LegacyLimit {
            std::string_view name;
            std::uint64_t value;
        };
        static constexpr LegacyLimit legacy_limits[] = { { "max_entries", 500 }, { "max_age_days", 90 }, { "max_bytes", 2147483648 } };
        for (auto const& limit : legacy_limits) {
            // A limit equal to the listed number becomes null, which reads as no limit: a
            // max_entries of 500 is lifted, one of 400 stays. Each limit is judged on its own.
            auto* value = retention->as_object()->find(limit.name);
            if (value && value->as_unsigned() && *value->as_unsigned() == limit.value)
                *value = nullptr;
        }
    }
    // Marks the document as migrated. Once it is saved with version 2, a limit of 500 that the
    // user sets later is kept. It also replaces a version of the wrong type, which is then not
    // reported as invalid.
    document.insert_or_assign("version", Value(current_preferences_version));
}

namespace {

// Reads one section member by member, from an object or, positionally, from an array.
// An absent member keeps the value it had (the default); the first member of the wrong form
// makes the whole section invalid.
class SectionReader {
public:
    // Collects pointers to the members that are present, without copying them, so the value must
    // outlive the reader. Names in an object that are not among the fields are passed over.
    SectionReader(Value const& value, std::span<std::string_view const> fields)
    {
        if (auto const* object = value.as_object()) {
            for (auto const field : fields) {
                if (auto const* member = object->find(field))
                    m_values.emplace_back(field, member);
            }
            return;
        }
        auto const* array = value.as_array();
        // An array may be shorter than the field list but not longer. With four fields, two
        // elements set the first two and the others keep their defaults, an empty array sets none,
        // and five elements make the section invalid.
        if (!array || array->size() > fields.size()) {
            m_valid = false;
            return;
        }
        for (std::size_t i = 0; i < array->size(); ++i)
            m_values.emplace_back(fields[i], &(*array)[i]);
    }

    bool valid() const { return m_valid; }

    template<typename T>
    void read(std::string_view name, T& out)
    {
        // An absent member and a section already found invalid both leave the output untouched.
        // The invalid state is never cleared, so callers can read every member in a row and ask
        // valid() once at the end.
        auto const* value = find(name);
        if (!value || !m_valid)
            return;
        if (auto read = read_value(*value, out); !read)
            m_valid = false;
    }

private:
    Value const* find(std::string_view name) const
    {
        for (auto const& [field, value] : m_values) {
            if (field == name)
                return value;
        }
        return nullptr;
    }

    static bool read_value(Value const& value, bool& out) { return assign(json::read_bool(value, Positions::Omit), out); }
    static bool read_value(Value const& value, std::string& out) { return assign(json::read_string(value, "a string", Positions::Omit), out); }
    static bool read_value(Value const& value, std::uint32_t& out) { return assign(json::read_integer<std::uint32_t>(value, Positions::Omit), out); }

    template<typename T>
    static bool read_value(Value const& value, std::optional<T>& out)
    {
        // For an optional member null is a valid value meaning "none", which differs from an
        // absent member: that one keeps the default.
        if (value.is_null()) {
            out.reset();
            return true;
        }
        // The form is chosen at compile time from the contained type. A path is read as a string
        // first and then converted; types other than path and string are read as integers.
        if constexpr (std::same_as<T, fs::path>) {
            std::string text;
            if (!read_value(value, text))
                return false;
            out = fs::path(std::move(text));
            return true;
        } else if constexpr (std::same_as<T, std::string>) {
            return assign(json::read_string(value, "a string", Positions::Omit), out);
        } else {
            return assign(json::read_integer<T>(value, Positions::Omit), out);
        }
    }

    static bool read_value(Value const& value, std::map<std::string, std::string>& out)
    {
        auto const* object = value.as_object();
        if (!object)
            return false;
        // The map is built aside and moved out at the end, so a single value that is not a string
        // rejects the whole map and leaves the old one in place.
        std::map<std::string, std::string> map;
        for (auto const& member : *object) {
            auto const* text = member.value.as_string();
            if (!text)
                return false;
            map.insert_or_assign(member.name, *text);
        }
        out = std::move(map);
        return true;
    }

    // Out may differ from T: a plain string or integer result is also assigned to an optional,
    // which then holds it. A failed result leaves the output unchanged, and its message is dropped
    // because callers only need to know that the section is invalid.
    template<typename T, typename Out>
    static bool assign(velmox::Result<T>&& result, Out& out)
    {
        if (!result)
            return false;
        out = std::move(*result);
        return true;
    }

    // The pointers borrow from the value given to the constructor, and the names view the callers'
    // static field lists. The list is at most a handful of entries long, so find searches it
    // linearly.
    std::vector<std::pair<std::string_view, Value const*>> m_values;
    bool m_valid = true;
};

}

// Fills a freshly constructed section and moves it into the output only when every member was
// readable. One bad member therefore costs the whole section: a capture section with a valid
// countdown but a string for a cursor flag changes nothing. Members that are absent get the
// section's defaults, not what the output held before.
template<typename Section, std::size_t N>
static bool read_section(Value const& value, std::string_view const (&fields)[N], Section& section, auto read_members)
{
    Section read;
    SectionReader reader(value, fields);
    read_members(reader, read);
    if (!reader.valid())
        return false;
    section = std::move(read);
    return true;
}

static bool read_onboarding(Value const& value, OnboardingPreferences& out)
{
    // The order of the names here, as in the other section readers, is the order of the array
    // form. Putting a new name anywhere but at the end would shift the meaning of arrays already
    // written.
    static constexpr std::string_view fields[] = { "completed" };
    return read_section(value, fields, out, [](SectionReader& reader, OnboardingPreferences& section) {
        reader.read("completed", section.completed);
    });
}

static bool read_shortcuts(Value const& value, ShortcutPreferences& out)
{
    // A name must appear both in this list and in a read call. One that is only read is never
    // found and silently keeps its default.
    static constexpr std::string_view fields[] = { "capture", "record", "gallery", "editor" };
    return read_section(value, fields, out, [](SectionReader& reader, ShortcutPreferences& section) {
        reader.read("capture", section.capture);
        reader.read("record", section.record);
        reader.read("gallery", section.gallery);
        reader.read("editor", section.editor);
    });
}

static bool read_capture(Value const& value, CapturePreferences& out)
{
    // In array form, [true, false, true, 5] turns the cursor on in stills and off in recordings,
    // opens the editor and counts down from 5.
    static constexpr std::string_view fields[] = { "include_cursor_in_stills", "include_cursor_in_recordings", "open_editor_after_capture", "countdown_seconds" };
    return read_section(value, fields, out, [](SectionReader& reader, CapturePreferences& section) {
        reader.read("include_cursor_in_stills", section.include_cursor_in_stills);
        reader.read("include_cursor_in_recordings", section.include_cursor_in_recordings);
        reader.read("open_editor_after_capture", section.open_editor_after_capture);
        reader.read("countdown_seconds", section.countdown_seconds);
    });
}

static bool read_screenshots(Value const& value, ScreenshotPreferences& out)
{
    static constexpr std::string_view fields[] = { "directory" };
    return read_section(value, fields, out, [](SectionReader& reader, ScreenshotPreferences& section) {
        reader.read("directory", section.directory);
    });
}

static bool read_delivery(Value const& value, DeliveryPreferences& out)
{
    // In array form, [true, false, null] sets the two flags and clears the output directory; the
    // last two members keep their defaults.
    static constexpr std::string_view fields[] = { "copy_to_clipboard", "save_to_file", "output_directory", "upload_on_save", "use_custom_upload_script" };
    return read_section(value, fields, out, [](SectionReader& reader, DeliveryPreferences& section) {
        reader.read("copy_to_clipboard", section.copy_to_clipboard);
        reader.read("save_to_file", section.save_to_file);
        reader.read("output_directory", section.output_directory);
        reader.read("upload_on_save", section.upload_on_save);
        reader.read("use_custom_upload_script", section.use_custom_upload_script);
    });
}

static bool read_cloud(Value const& value, CloudPreferences& out)
{
    // Only the form of the members is checked here. Whether the address is acceptable and at most
    // one credential is set is decided later by validate_cloud.
    static constexpr std::string_view fields[] = { "enabled", "api_base_url", "development_token", "oauth_client_id" };
    return read_section(value, fields, out, [](SectionReader& reader, CloudPreferences& section) {
        reader.read("enabled", section.enabled);
        reader.read("api_base_url", section.api_base_url);
        reader.read("development_token", section.development_token);
        reader.read("oauth_client_id", section.oauth_client_id);
    });
}

static bool read_retention(Value const& value, RetentionPreferences& out)
{
    // As an array, [200, null] limits the entries to 200 and leaves the age and the size without a
    // limit, the age by its null and the size by its default.
    static constexpr std::string_view fields[] = { "max_entries", "max_age_days", "max_bytes" };
    return read_section(value, fields, out, [](SectionReader& reader, RetentionPreferences& section) {
        reader.read("max_entries", section.max_entries);
        reader.read("max_age_days", section.max_age_days);
        reader.read("max_bytes", section.max_bytes);
    });
}

static bool read_privacy(Value const& value, PrivacyPreferences& out)
{
    static constexpr std::string_view fields[] = { "analytics", "crash_reporting", "include_window_titles" };
    return read_section(value, fields, out, [](SectionReader& reader, PrivacyPreferences& section) {
        reader.read("analytics", section.analytics);
        reader.read("crash_reporting", section.crash_reporting);
        reader.read("include_window_titles", section.include_window_titles);
    });
}

static bool read_text(Value const& value, std::string& out)
{
    auto const* text = value.as_string();
    if (!text)
        return false;
    out = *text;
    return true;
}

static bool read_version(Value const& value, std::uint64_t& out)
{
    auto const* number = value.as_unsigned();
    if (!number)
        return false;
    out = *number;
    return true;
}

static bool read_share_expiration(Value const& value, std::optional<std::uint64_t>& out)
{
    if (value.is_null()) {
        out.reset();
        return true;
    }
    // emplace puts a 0 into the optional before the value is read. When reading fails that 0 stays
    // behind, and the caller, the member lambda in read_preferences, puts the earlier value back.
    return read_version(value, out.emplace());
}

static bool read_notifications(Value const& value, bool& out)
{
    auto const* flag = value.as_bool();
    if (!flag)
        return false;
    out = *flag;
    return true;
}

// The plain name, or an object of one member so named whose value is null (the form an
// enumeration variant without content takes in some writers).
static bool read_update_channel(Value const& value, UpdateChannel& out)
{
    std::string_view name;
    if (auto const* text = value.as_string()) {
        // The string "beta" and the object {"beta": null} both select the beta channel. An object
        // with a second member, or with a value other than null, is refused.
        name = *text;
    } else if (auto const* object = value.as_object(); object && object->size() == 1 && object->begin()->value.is_null()) {
        name = object->begin()->name;
    } else {
        return false;
    }
    // Names are compared exactly, so "Beta" is refused. A channel added to the enumeration must be
    // listed here as well, or its name cannot be read.
    for (auto const channel : { UpdateChannel::Stable, UpdateChannel::Beta }) {
        if (update_channel_name(channel) == name) {
            out = channel;
            return true;
        }
    }
    return false;
}

ReadPreferences read_preferences(json::Object document)
{
    ReadPreferences result;
    auto& preferences = result.preferences;

    // Takes the member out of the document whether or not it can be read, so a damaged known
    // member does not turn up among the unknown ones. The output is copied beforehand and restored
    // on failure, since a reader may have changed it. The name is noted so that the loader can
    // report it and repair the file.
    auto const member = [&](std::string_view name, auto&& read, auto& out) {
        auto value = document.remove(name);
        if (!value)
            return;
        auto fallback = out;
        if (!read(*value, out)) {
            out = std::move(fallback);
            result.invalid_members.emplace_back(name);
        }
    };
    member("version", read_version, preferences.version);
    member("onboarding", read_onboarding, preferences.onboarding);
    member("filename_template", read_text, preferences.filename_template);
    member("display_name_template", read_text, preferences.display_name_template);
    member("color_scheme", read_text, preferences.color_scheme);
    member("shortcuts", read_shortcuts, preferences.shortcuts);
    member("capture", read_capture, preferences.capture);
    member("screenshots", read_screenshots, preferences.screenshots);
    member("delivery", read_delivery, preferences.delivery);
    member("share_expiration_seconds", read_share_expiration, preferences.share_expiration_seconds);
    member("cloud", read_cloud, preferences.cloud);
    member("retention", read_retention, preferences.retention);
    member("notifications", read_notifications, preferences.notifications);
    member("update_channel", read_update_channel, preferences.update_channel);
    member("privacy", read_privacy, preferences.privacy);

    // Must come after all the member calls: what is left in the document by now is what none of
    // them asked for. No known name can thus enter other_members, and write_preferences does not
    // write a name twice for a record read here.
    for (auto& other : document)
        preferences.other_members.insert_or_assign(std::move(other.name), std::move(other.value));
    return result;
}

static velmox::Result<std::optional<std::string>> path_text(std::optional<fs::path> const& path)
{
    if (!path)
        return std::optional<std::string>();
    auto const& native = path->native();
    // The conversion changes the text exactly when it contains bytes that are not UTF-8: a lone
    // 0xFF becomes U+FFFD and no longer equals the original. Refusing such a path is better than
    // saving one that names a different directory.
    if (text::to_utf8_lossy(native) != native)
        return velmox::fail("path contains invalid UTF-8 characters");
    return std::optional<std::string>(native);
}

// Fails only for a directory path that is not UTF-8 and does not validate the record otherwise.
// The version is written as it stands, so raising it is up to the caller.
velmox::Result<std::string> write_preferences(Preferences const& preferences)
{
    // Checked first: nothing is produced for a record that cannot be written whole.
    auto const screenshot_directory = TRY(path_text(preferences.screenshots.directory));
    auto const output_directory = TRY(path_text(preferences.delivery.output_directory));

    std::string out;
    out.reserve(128);
    json::Writer writer(out, { json::Layout::Pretty, json::ExponentSign::Bare, json::MemberOrder::ByName });
    writer.begin_object();
    writer.member("version", preferences.version);

    writer.key("onboarding");
    writer.begin_object();
    writer.member("completed", preferences.onboarding.completed);
    writer.end_object();

    writer.member("filename_template", preferences.filename_template);
    writer.member("display_name_template", preferences.display_name_template);
    writer.member("color_scheme", preferences.color_scheme);

    auto const& shortcuts = preferences.shortcuts;
    writer.key("shortcuts");
    writer.begin_object();
    writer.member("capture", shortcuts.capture);
    writer.member("record", shortcuts.record);
    writer.member("gallery", shortcuts.gallery);
    writer.key("editor");
    writer.begin_object();
    // The map iterates in name order, so equal records give the same text.
    for (auto const& [name, shortcut] : shortcuts.editor)
        writer.member(name, shortcut);
    writer.end_object();
    writer.end_object();

    auto const& capture = preferences.capture;
    writer.key("capture");
    writer.begin_object();
    writer.member("include_cursor_in_stills", capture.include_cursor_in_stills);
    writer.member("include_cursor_in_recordings", capture.include_cursor_in_recordings);
    writer.member("open_editor_after_capture", capture.open_editor_after_capture);
    writer.member("countdown_seconds", capture.countdown_seconds);
    writer.end_object();

    writer.key("screenshots");
    writer.begin_object();
    // Uses the text converted and checked at the top instead of the path itself, as
    // output_directory does below.
    writer.member("directory", screenshot_directory);
    writer.end_object();

    auto const& delivery = preferences.delivery;
    writer.key("delivery");
    writer.begin_object();
    writer.member("copy_to_clipboard", delivery.copy_to_clipboard);
    writer.member("save_to_file", delivery.save_to_file);
    writer.member("output_directory", output_directory);
    writer.member("upload_on_save", delivery.upload_on_save);
    writer.member("use_custom_upload_script", delivery.use_custom_upload_script);
    writer.end_object();

    writer.member("share_expiration_seconds", preferences.share_expiration_seconds);

    auto const& cloud = preferences.cloud;
    writer.key("cloud");
    writer.begin_object();
    writer.member("enabled", cloud.enabled);
    writer.member("api_base_url", cloud.api_base_url);
    writer.member("development_token", cloud.development_token);
    writer.member("oauth_client_id", cloud.oauth_client_id);
    writer.end_object();

    auto const& retention = preferences.retention;
    writer.key("retention");
    writer.begin_object();
    writer.member("max_entries", retention.max_entries);
    writer.member("max_age_days", retention.max_age_days);
    writer.member("max_bytes", retention.max_bytes);
    writer.end_object();

    writer.member("notifications", preferences.notifications);
    // Written as the plain name, also when it was read from the object form.
    writer.member("update_channel", update_channel_name(preferences.update_channel));

    auto const& privacy = preferences.privacy;
    writer.key("privacy");
    writer.begin_object();
    writer.member("analytics", privacy.analytics);
    writer.member("crash_reporting", privacy.crash_reporting);
    writer.member("include_window_titles", privacy.include_window_titles);
    writer.end_object();

    // Objects inside these values are written with their members sorted by name.
    for (auto const& [name, value] : preferences.other_members)
        writer.member(name, value);
    writer.end_object();
    return out;
}

}
