/*
 * Turns a command payload into one Message alternative per function. Each function passes the
 * payload through read_payload with the member names it knows, reads those members in a fixed
 * order and wraps the filled struct in a Message; TRY leaves with the first error. The still
 * commands share the edited_still template, while nested retention limits and share policies go to
 * their own decoders. Nothing is kept between calls.
 */
#include "editor/protocol/command_payloads.hpp"

#include "core/json/record.hpp"
#include "editor/protocol/payload.hpp"
#include "editor/protocol/records.hpp"
#include "editor/protocol/share_policy.hpp"

// The commands that change preferences, drive the cloud account, move and zoom the
// window, keep documents and titles, open the picker, copy the image, and save,
// upload or finish an edited still.
namespace velmox_editor::protocol::payloads {

namespace json = velmox_core::json;

namespace {

// The texts are the wire spellings and have to match what the page sends. A new environment needs
// a row here before cloud_login can accept it.
constexpr json::Variant<CloudEnvironment> cloud_environments[] = {
    { "production", CloudEnvironment::Production },
    { "development", CloudEnvironment::Development },
};

// Read as an optional member by config, unlike the environments above, which cloud_login requires.
constexpr json::Variant<UpdateChannel> update_channels[] = {
    { "stable", UpdateChannel::Stable },
    { "beta", UpdateChannel::Beta },
};

// Command identifier to shortcut text; the map keeps its keys in byte order whatever
// order the page wrote them in.
velmox::Result<std::map<std::string, std::string>> read_text_map(Value const& value)
{
    // Null is not an object either and ends in the error below, so a caller that takes null as
    // "not given" has to filter it out first.
    auto const* object = value.as_object();
    if (!object)
        return std::unexpected(json::located(json::invalid_type(value, "a map"), value, json::Positions::Omit));
    std::map<std::string, std::string> map;
    for (auto const& member : *object) {
        auto text = TRY(json::read_string(member.value, "a string", json::Positions::Omit));
        // If a name occurs twice, the later text wins: "a" with "x" and then "a" with "y" leaves
        // "y".
        map.insert_or_assign(member.name, std::move(text));
    }
    return map;
}

// "compression" and "sharePolicy" are optional but refuse null, as their records do.
velmox::Result<std::uint8_t> compression_level(json::Record const& record)
{
    // An absent member means level 0. A present one is decoded as a whole record, of which just
    // the level is kept.
    auto const* value = record.field("compression");
    if (!value)
        return 0;
    return TRY(decode_compression(*value, json::Positions::Omit)).level;
}

// Fills the five members that save, done and upload have in common, for a message struct with
// these field names. The record must have been read with a list that holds all five names. Fields
// beyond these keep their defaults until the caller sets them.
template<typename Variant>
velmox::Result<Variant> edited_still(json::Record const& record)
{
    Variant still;
    still.id = TRY(record.string("id"));
    // The image stays text as sent; it is not decoded here, nor compared with the width and height
    // that follow.
    still.png = TRY(record.string("png"));
    still.compression = TRY(compression_level(record));
    still.width = TRY(record.optional_integer<std::uint32_t>("width"));
    still.height = TRY(record.optional_integer<std::uint32_t>("height"));
    return still;
}

// Used by save and done. Upload has a longer list of its own, so a member added to edited_still
// has to be added in both places.
constexpr std::string_view edited_still_fields[] = { "id", "png", "compression", "width", "height" };

}

// Every member is optional, so the page can send just what changes: {"colorScheme":"dark"} sets
// the color scheme and gives no value for the rest. Null decodes like an absent member, so whoever
// receives the message cannot tell the two apart.
velmox::Result<Message> config(Value const& payload)
{
    // "uploadBackend" passes the schema but has no field: it is skipped like any other name.
    static constexpr std::string_view fields[] = {
        "uploadScript", "filenameTemplate", "displayNameTemplate", "colorScheme", "retention", "notifications",
        "useCustomUploadScript", "includeWindowTitles", "captureShortcut", "recordShortcut", "galleryShortcut",
        "editorShortcutOverrides", "shareExpirationSeconds", "updateChannel", "onboardingCompleted"
    };
    auto record = TRY(read_payload(payload, "struct variant Message::Config", fields));
    Message::Config message;
    message.upload_script = TRY(record.optional_string("uploadScript"));
    message.filename_template = TRY(record.optional_string("filenameTemplate"));
    message.display_name_template = TRY(record.optional_string("displayNameTemplate"));
    message.color_scheme = TRY(record.optional_string("colorScheme"));
    // The limits are replaced as a group, not merged: {"maxEntries":50} gives a Retention whose
    // other two limits have no value, which means no limit of those kinds.
    if (auto const* retention = record.field("retention"); retention && !retention->is_null())
        message.retention = TRY(decode_retention(*retention));
    message.notifications = TRY(record.optional_boolean("notifications"));
    message.use_custom_upload_script = TRY(record.optional_boolean("useCustomUploadScript"));
    message.include_window_titles = TRY(record.optional_boolean("includeWindowTitles"));
    message.capture_shortcut = TRY(record.optional_string("captureShortcut"));
    message.record_shortcut = TRY(record.optional_string("recordShortcut"));
    message.gallery_shortcut = TRY(record.optional_string("galleryShortcut"));
    // Null is filtered out here because read_text_map reports it as a wrong type. An empty object
    // does get through and gives an empty map.
    if (auto const* overrides = record.field("editorShortcutOverrides"); overrides && !overrides->is_null())
        message.editor_shortcut_overrides = TRY(read_text_map(*overrides));
    // Read as unsigned, so a negative number fails. No other bound is applied at this step.
    message.share_expiration_seconds = TRY(record.optional_integer<std::uint64_t>("shareExpirationSeconds"));
    message.update_channel = TRY(record.optional_variant<UpdateChannel>("updateChannel", update_channels));
    message.onboarding_completed = TRY(record.optional_boolean("onboardingCompleted"));
    return Message { std::move(message) };
}

// There is no default environment: an absent member or a spelling outside the table fails instead
// of falling back to production.
velmox::Result<Message> cloud_login(Value const& payload)
{
    static constexpr std::string_view fields[] = { "environment" };
    auto record = TRY(read_payload(payload, "struct variant Message::CloudLogin", fields));
    auto environment = TRY(record.variant<CloudEnvironment>("environment", cloud_environments));
    return Message { Message::CloudLogin { environment } };
}

// Both texts may be left out, so {} still gives a message. Neither is checked here for being a
// well-formed domain or origin.
velmox::Result<Message> cloud_share_settings_save(Value const& payload)
{
    static constexpr std::string_view fields[] = { "customDomain", "fallbackOrigin" };
    auto record = TRY(read_payload(payload, "struct variant Message::CloudShareSettingsSave", fields));
    Message::CloudShareSettingsSave message;
    message.custom_domain = TRY(record.optional_string("customDomain"));
    message.fallback_origin = TRY(record.optional_string("fallbackOrigin"));
    return Message { std::move(message) };
}

velmox::Result<Message> ui_scale(Value const& payload)
{
    static constexpr std::string_view fields[] = { "scale" };
    auto record = TRY(read_payload(payload, "struct variant Message::UiScale", fields));
    // The number is passed on as read; no range is applied at this step.
    auto scale = TRY(record.f64("scale"));
    return Message { Message::UiScale { scale } };
}

velmox::Result<Message> persist(Value const& payload)
{
    static constexpr std::string_view fields[] = { "id", "doc" };
    auto record = TRY(read_payload(payload, "struct variant Message::Persist", fields));
    Message::Persist message;
    message.id = TRY(record.string("id"));
    // The document travels as one string, not as nested JSON, and its content is not parsed here.
    message.doc = TRY(record.string("doc"));
    return Message { std::move(message) };
}

velmox::Result<Message> set_title(Value const& payload)
{
    static constexpr std::string_view fields[] = { "id", "title" };
    auto record = TRY(read_payload(payload, "struct variant Message::SetTitle", fields));
    // Both members are required: {"id":"a"} gets past the id and then fails on the missing title.
    Message::SetTitle message;
    message.id = TRY(record.string("id"));
    message.title = TRY(record.string("title"));
    return Message { std::move(message) };
}

velmox::Result<Message> picker(Value const& payload)
{
    static constexpr std::string_view fields[] = { "i", "x", "y", "w", "h" };
    auto record = TRY(read_payload(payload, "struct variant Message::Picker", fields));
    Message::Picker message;
    // This member has to be an unsigned integer, so 1.5 and -1 fail; the four after it are read as
    // doubles and may have fractions.
    message.i = TRY(record.integer<std::uint64_t>("i"));
    message.x = TRY(record.f64("x"));
    message.y = TRY(record.f64("y"));
    message.w = TRY(record.f64("w"));
    message.h = TRY(record.f64("h"));
    // The members set above are all numbers, so there is nothing to gain from the move that the
    // text messages use.
    return Message { message };
}

velmox::Result<Message> copy_image(Value const& payload)
{
    static constexpr std::string_view fields[] = { "png" };
    auto record = TRY(read_payload(payload, "struct variant Message::CopyImage", fields));
    auto png = TRY(record.string("png"));
    // Moved because the text holds a whole image and a copy would double it for a moment.
    return Message { Message::CopyImage { std::move(png) } };
}

velmox::Result<Message> save(Value const& payload)
{
    auto record = TRY(read_payload(payload, "struct variant Message::Save", edited_still_fields));
    auto still = TRY(edited_still<Message::Save>(record));
    return Message { std::move(still) };
}

velmox::Result<Message> done(Value const& payload)
{
    // Same members and same reading as save. The receiver tells the two commands apart by the
    // Message alternative alone.
    auto record = TRY(read_payload(payload, "struct variant Message::Done", edited_still_fields));
    auto still = TRY(edited_still<Message::Done>(record));
    return Message { std::move(still) };
}

velmox::Result<Message> upload(Value const& payload)
{
    // The five still members are repeated because edited_still reads from this very record, and a
    // name that is not listed is skipped in the payload.
    static constexpr std::string_view fields[] = { "id", "png", "compression", "width", "height", "script", "markdownText", "sharePolicy" };
    auto record = TRY(read_payload(payload, "struct variant Message::Upload", fields));
    // The common members come first, so a bad id or png is reported ahead of a missing script.
    auto message = TRY(edited_still<Message::Upload>(record));
    message.script = TRY(record.string("script"));
    message.markdown_text = TRY(record.optional_string("markdownText"));
    message.share_policy = TRY(share_policy_or_default(record));
    return Message { std::move(message) };
}

// Absent and empty differ here: without "sharePolicy" the upload gets a default-built policy,
// while "sharePolicy": {} goes to the decoder and fails, because a policy that is given has to
// state allowDownload.
velmox::Result<SharePolicy> share_policy_or_default(json::Record const& record)
{
    auto const* value = record.field("sharePolicy");
    if (!value)
        return SharePolicy {};
    return decode_share_policy(*value, json::Positions::Omit);
}

}
