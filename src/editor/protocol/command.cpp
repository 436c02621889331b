/*
 * Turns the JSON text of a page command into a typed Message by way of two parallel tables, one of
 * action names and one of decoder functions. The text is parsed, its version is taken out, the
 * rest is matched against the schema of its action, and only then does the action's position in
 * the name table select the decoder. Decoders for commands without members look at nothing in the
 * object, so for those the schema check is the only test of the payload. Both tables are constant
 * and the schemas are local to each call.
 */
#include "editor/protocol/command.hpp"

#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "editor/protocol/command_payloads.hpp"
#include "editor/protocol/schemas.hpp"
#include "editor/protocol/validator.hpp"

#include <fmt/format.h>

namespace velmox_editor::protocol {

namespace json = velmox_core::json;

// The position of a name is the index of its decoder in `decoders`, so a new action needs an entry
// at the same place in both: "image" is at 2, and so is payloads::image. A shorter list would
// still compile, with empty names filling the end.
std::array<std::string_view, 49> const command_actions = {
    "doc", "pointer", "image", "thumbnail", "s3ListBuckets", "s3ListObjects", "s3ImportObject", "searchCaptures",
    "ocrIndex", "setCaptureTags", "setCaptureTagsBulk", "setCaptureFlags", "setCaptureFlagsBulk", "exportCaptures",
    "compressionEstimate", "deleteCapture", "revokeShare", "setShareTitle", "editorShortcutRecording", "newCapture",
    "updateCheck", "updateDownload", "updateInstall", "updateAutomaticDownloads", "screenPermission",
    "chooseSaveLocation", "resetSaveLocation", "chooseScreenshotDirectory", "resetScreenshotDirectory",
    "scanScreenshotDirectory", "config", "cloudLogin", "cloudLogout", "cloudFeaturesLoad", "cloudShareSettingsLoad",
    "cloudShareSettingsSave", "windowDrag", "uiScale", "persist", "setTitle", "picker", "copyImage", "save", "upload",
    "done", "sexport", "vexport", "cancelExport", "cancel",
};

namespace {

using Decoder = velmox::Result<Message> (*)(json::Value const& payload);

// Commands without members: whatever else the object holds is not looked at (after
// the schema check there is nothing).
template<typename Variant>
velmox::Result<Message> unit(json::Value const&)
{
    return Message { Variant {} };
}

// Entries for commands without members carry no name beside them, so count them against
// command_actions when editing: the three after new_capture are positions 20 to 22.
constexpr Decoder decoders[] = {
    payloads::doc, // doc
    payloads::pointer, // pointer
    payloads::image, // image
    payloads::thumbnail, // thumbnail
    payloads::s3_list_buckets, // s3ListBuckets
    payloads::s3_list_objects, // s3ListObjects
    payloads::s3_import_object, // s3ImportObject
    payloads::search_captures, // searchCaptures
    payloads::ocr_index, // ocrIndex
    payloads::set_capture_tags, // setCaptureTags
    payloads::set_capture_tags_bulk, // setCaptureTagsBulk
    payloads::set_capture_flags, // setCaptureFlags
    payloads::set_capture_flags_bulk, // setCaptureFlagsBulk
    payloads::export_captures, // exportCaptures
    payloads::compression_estimate, // compressionEstimate
    payloads::delete_capture, // deleteCapture
    payloads::revoke_share, // revokeShare
    payloads::set_share_title, // setShareTitle
    payloads::editor_shortcut_recording, // editorShortcutRecording
    payloads::new_capture, // newCapture
    unit<Message::UpdateCheck>,
    unit<Message::UpdateDownload>,
    unit<Message::UpdateInstall>,
    payloads::update_automatic_downloads, // updateAutomaticDownloads
    payloads::screen_permission, // screenPermission
    unit<Message::ChooseSaveLocation>,
    unit<Message::ResetSaveLocation>,
    unit<Message::ChooseScreenshotDirectory>,
    unit<Message::ResetScreenshotDirectory>,
    unit<Message::ScanScreenshotDirectory>,
    payloads::config, // config
    payloads::cloud_login, // cloudLogin
    unit<Message::CloudLogout>,
    unit<Message::CloudFeaturesLoad>,
    unit<Message::CloudShareSettingsLoad>,
    payloads::cloud_share_settings_save, // cloudShareSettingsSave
    unit<Message::WindowDrag>,
    payloads::ui_scale, // uiScale
    payloads::persist, // persist
    payloads::set_title, // setTitle
    payloads::picker, // picker
    payloads::copy_image, // copyImage
    payloads::save, // save
    payloads::upload, // upload
    payloads::done, // done
    payloads::still_export, // sexport
    payloads::video_export, // vexport
    payloads::cancel_export, // cancelExport
    unit<Message::Cancel>,
};
// Compares the count only. Two swapped entries have the same type and would compile, sending each
// command to the other's decoder.
static_assert(std::size(decoders) == 49);

}

// Linear search by exact, case-sensitive comparison, so "Doc" does not find "doc". A successful
// result is below 49, which is why decode_message can use it as an index without a further check.
velmox::Result<std::size_t> message_action_index(std::string_view action)
{
    for (std::size_t i = 0; i < command_actions.size(); ++i) {
        if (command_actions[i] == action)
            return i;
    }
    return velmox::fail(json::unknown_variant(action, command_actions));
}

std::string command_error(velmox::Error error)
{
    return fmt::format("invalid native command: {}", error.full());
}

// Tests the object's shape and its "a" itself, but neither version nor schema. A direct caller
// therefore gets only the checks that the chosen decoder makes.
velmox::Result<Message> decode_message(json::Value object)
{
    auto const* members = object.as_object();
    if (!members)
        return velmox::fail(json::invalid_type(object, "internally tagged enum Message"));
    auto const* tag = members->find("a");
    if (!tag)
        return velmox::fail(json::missing_field("a"));
    auto action = TRY(json::read_string(*tag, "a string", json::Positions::Omit));
    // An undeclared action has to fail here, before the decoder table is indexed.
    auto index = TRY(message_action_index(action));
    return decoders[index](object);
}

velmox::Result<Message> parse_native_command(std::string_view text)
{
    auto parsed = json::parse(text);
    if (!parsed)
        return velmox::fail(fmt::format("invalid command JSON: {}", parsed.error().full()));
    // This points into `parsed`, so taking "v" out through it changes the very value that is
    // validated and decoded below.
    auto* object = parsed->as_object();
    if (!object)
        return velmox::fail("native command must be a JSON object");

    // Taken out before the schema check, which therefore sees a command without "v". `number`
    // points into `version`, so that local must live until the comparison. A "v" that is absent
    // and one of the wrong type, such as "1" in quotes, end in the same failure; the number 2
    // reaches the mismatch text instead.
    auto version = object->remove("v");
    auto const* number = version ? version->as_unsigned() : nullptr;
    if (!number)
        return velmox::fail("native command is missing an integer protocol version");
    if (*number != 1)
        return velmox::fail(fmt::format("native command protocol version {} does not match {}", *number, 1));

    // Both are kept in locals because `schema` points into `schemas` and the validator reads the
    // definitions beside it.
    auto definitions = parse_protocol_definitions();
    auto schemas = parse_command_schemas();

    auto const* action_value = object->find("a");
    auto const* action = action_value ? action_value->as_string() : nullptr;
    if (!action)
        return velmox::fail("native command is missing a string action");
    auto const* schema = schemas.as_object()->find(*action);
    if (!schema)
        return velmox::fail(fmt::format("native command {} is not declared by the protocol", *action));
    // The value checked here still holds "a".
    if (!validate_schema(*parsed, *schema, definitions))
        return velmox::fail(fmt::format("native command {} payload does not match the protocol", *action));

    // The move comes last because `object` and `action` point into the value given away; neither
    // may be used from here on.
    auto message = decode_message(std::move(*parsed));
    if (!message)
        return velmox::fail(command_error(std::move(message).error()));
    return message;
}

}
