#include "editor/protocol/command.hpp"

#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "editor/protocol/schemas.hpp"
#include "editor/protocol/validator.hpp"

#include <fmt/format.h>

namespace velmox_editor::protocol {

namespace json = velmox_core::json;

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

using Decoder = velmox::Result<Message> (*)(std::string_view action, json::Value const& payload);

// Commands without members: whatever else the object holds is not looked at (after
// the schema check there is nothing).
template<typename Variant>
velmox::Result<Message> unit(std::string_view, json::Value const&)
{
    return Message { Variant {} };
}

// FIXME: the payload decoders of these commands are still to come; until they do, such
// a command is refused rather than delivered half-read.
velmox::Result<Message> not_decoded_yet(std::string_view action, json::Value const&)
{
    return velmox::fail(fmt::format("the payload of `{}` cannot be decoded yet", action));
}

constexpr Decoder decoders[] = {
    not_decoded_yet, // doc
    not_decoded_yet, // pointer
    not_decoded_yet, // image
    not_decoded_yet, // thumbnail
    not_decoded_yet, // s3ListBuckets
    not_decoded_yet, // s3ListObjects
    not_decoded_yet, // s3ImportObject
    not_decoded_yet, // searchCaptures
    not_decoded_yet, // ocrIndex
    not_decoded_yet, // setCaptureTags
    not_decoded_yet, // setCaptureTagsBulk
    not_decoded_yet, // setCaptureFlags
    not_decoded_yet, // setCaptureFlagsBulk
    not_decoded_yet, // exportCaptures
    not_decoded_yet, // compressionEstimate
    not_decoded_yet, // deleteCapture
    not_decoded_yet, // revokeShare
    not_decoded_yet, // setShareTitle
    not_decoded_yet, // editorShortcutRecording
    not_decoded_yet, // newCapture
    unit<Message::UpdateCheck>,
    unit<Message::UpdateDownload>,
    unit<Message::UpdateInstall>,
    not_decoded_yet, // updateAutomaticDownloads
    not_decoded_yet, // screenPermission
    unit<Message::ChooseSaveLocation>,
    unit<Message::ResetSaveLocation>,
    unit<Message::ChooseScreenshotDirectory>,
    unit<Message::ResetScreenshotDirectory>,
    unit<Message::ScanScreenshotDirectory>,
    not_decoded_yet, // config
    not_decoded_yet, // cloudLogin
    unit<Message::CloudLogout>,
    unit<Message::CloudFeaturesLoad>,
    unit<Message::CloudShareSettingsLoad>,
    not_decoded_yet, // cloudShareSettingsSave
    unit<Message::WindowDrag>,
    not_decoded_yet, // uiScale
    not_decoded_yet, // persist
    not_decoded_yet, // setTitle
    not_decoded_yet, // picker
    not_decoded_yet, // copyImage
    not_decoded_yet, // save
    not_decoded_yet, // upload
    not_decoded_yet, // done
    not_decoded_yet, // sexport
    not_decoded_yet, // vexport
    not_decoded_yet, // cancelExport
    unit<Message::Cancel>,
};
static_assert(std::size(decoders) == 49);

}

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

velmox::Result<Message> decode_message(json::Value object)
{
    auto const* members = object.as_object();
    if (!members)
        return velmox::fail(json::invalid_type(object, "internally tagged enum Message"));
    auto const* tag = members->find("a");
    if (!tag)
        return velmox::fail(json::missing_field("a"));
    auto action = TRY(json::read_string(*tag, "a string", json::Positions::Omit));
    auto index = TRY(message_action_index(action));
    return decoders[index](action, object);
}

velmox::Result<Message> parse_native_command(std::string_view text)
{
    auto parsed = json::parse(text);
    if (!parsed)
        return velmox::fail(fmt::format("invalid command JSON: {}", parsed.error().full()));
    auto* object = parsed->as_object();
    if (!object)
        return velmox::fail("native command must be a JSON object");

    auto version = object->remove("v");
    auto const* number = version ? version->as_unsigned() : nullptr;
    if (!number)
        return velmox::fail("native command is missing an integer protocol version");
    if (*number != 1)
        return velmox::fail(fmt::format("native command protocol version {} does not match {}", *number, 1));

    auto definitions = parse_protocol_definitions();
    auto schemas = parse_command_schemas();

    auto const* action_value = object->find("a");
    auto const* action = action_value ? action_value->as_string() : nullptr;
    if (!action)
        return velmox::fail("native command is missing a string action");
    auto const* schema = schemas.as_object()->find(*action);
    if (!schema)
        return velmox::fail(fmt::format("native command {} is not declared by the protocol", *action));
    if (!validate_schema(*parsed, *schema, definitions))
        return velmox::fail(fmt::format("native command {} payload does not match the protocol", *action));

    auto message = decode_message(std::move(*parsed));
    if (!message)
        return velmox::fail(command_error(std::move(message).error()));
    return message;
}

}
