/*
 * Decodes the payloads of the export commands into their message variants and compares the two
 * large variants. Each decoder opens the payload as a record with its list of member names, then
 * reads member by member, handing nested records to the shared export record decoders. The first
 * failure ends the decode, so a partly filled message is never returned. The comparisons use
 * `same` for what holds engine records and plain equality for the rest.
 */
#include "editor/protocol/command_payloads.hpp"

#include "core/json/record.hpp"
#include "editor/protocol/payload.hpp"

// The commands that start an animated-still or recording export and cancel one. The
// host turns the first two into a queued export request; nothing here reads "mode",
// "format" or "loop" beyond taking the text.
namespace velmox_editor::protocol::payloads {

namespace json = velmox_core::json;

namespace {

// For the decoders called by hand below, so that their failures match those of other command
// payloads, which carry no text position.
constexpr auto omit = json::Positions::Omit;

// Adapts decode_effect to the one-argument callback that read_optional_list is given here;
// read_record_list takes the two-argument decoder directly.
velmox::Result<EffectJson> effect(Value const& value)
{
    return decode_effect(value, omit);
}

}

// The name list holds each member that is read below; keep the two in step when adding one.
velmox::Result<Message> still_export(Value const& payload)
{
    static constexpr std::string_view fields[] = {
        "id", "mode", "png", "width", "height", "duration", "gif", "effects", "crashZoom", "kenBurns", "script", "markdownText", "sharePolicy"
    };
    auto record = TRY(read_payload(payload, "struct variant Message::StillExport", fields));
    Message::StillExport message;
    message.id = TRY(record.string("id"));
    message.mode = TRY(record.string("mode"));
    message.png = TRY(record.string("png"));
    // Width and height are optional on their own, so one may be present without the other, and no
    // default is put in here.
    message.width = TRY(record.optional_integer<std::uint32_t>("width"));
    message.height = TRY(record.optional_integer<std::uint32_t>("height"));
    message.duration = TRY(record.f64("duration"));
    message.gif = TRY(read_record(record, "gif", decode_gif));
    message.effects = TRY(read_record_list(record, "effects", decode_effect));
    // Both camera motions are read independently: nothing here refuses a payload that has both or
    // neither. Their frame size is not in the payload and is left for later.
    message.crash_zoom = TRY(read_optional_record(record, "crashZoom", decode_crash_zoom));
    message.ken_burns = TRY(read_optional_record(record, "kenBurns", decode_ken_burns));
    // An absent script becomes empty text, so later code cannot tell the two apart. The markdown
    // text below stays optional and keeps that difference.
    message.script = TRY(record.optional_string("script")).value_or("");
    message.markdown_text = TRY(record.optional_string("markdownText"));
    message.share_policy = TRY(share_policy_or_default(record));
    return Message { std::move(message) };
}

// Works like still_export, with differences in what may be left out: trim, filters and clips go
// through the required readers, while cuts, effects and cursor go through the optional ones.
velmox::Result<Message> video_export(Value const& payload)
{
    static constexpr std::string_view fields[] = {
        "id", "mode", "format", "trim", "cuts", "loop", "filters", "gif", "clips", "effects", "cursor", "script", "markdownText", "sharePolicy"
    };
    auto record = TRY(read_payload(payload, "struct variant Message::VideoExport", fields));
    Message::VideoExport message;
    message.id = TRY(record.string("id"));
    message.mode = TRY(record.string("mode"));
    message.format = TRY(record.string("format"));
    message.trim = TRY(read_record(record, "trim", decode_trim));
    // The lambda fixes the positions argument, as `effect` does for the effects. Each cut has the
    // same form as the trim range.
    message.cuts = TRY(read_optional_list(record, "cuts", [](Value const& value) { return decode_trim(value, omit); }));
    message.loop = TRY(record.string("loop"));
    message.filters = TRY(read_record(record, "filters", decode_filters));
    message.gif = TRY(read_record(record, "gif", decode_gif));
    message.clips = TRY(read_record_list(record, "clips", decode_clip));
    message.effects = TRY(read_optional_list(record, "effects", effect));
    message.cursor = TRY(read_optional_record(record, "cursor", decode_cursor));
    message.script = TRY(record.optional_string("script")).value_or("");
    message.markdown_text = TRY(record.optional_string("markdownText"));
    message.share_policy = TRY(share_policy_or_default(record));
    return Message { std::move(message) };
}

// Carries only the id; whether an export with that id exists is not looked at here.
velmox::Result<Message> cancel_export(Value const& payload)
{
    static constexpr std::string_view fields[] = { "id" };
    auto record = TRY(read_payload(payload, "struct variant Message::CancelExport", fields));
    auto id = TRY(record.string("id"));
    return Message { Message::CancelExport { std::move(id) } };
}

}

namespace velmox_editor::protocol {

// Written out by hand because the engine records inside have no equality of their own. A member
// added to the variant must be added here too, or two differing messages would compare equal.
bool operator==(Message::StillExport const& a, Message::StillExport const& b)
{
    return a.id == b.id && a.mode == b.mode && a.png == b.png && a.width == b.width && a.height == b.height
        && a.duration == b.duration && same(a.gif, b.gif) && a.effects == b.effects && same(a.crash_zoom, b.crash_zoom)
        && same(a.ken_burns, b.ken_burns) && a.script == b.script && a.markdown_text == b.markdown_text
        && a.share_policy == b.share_policy;
}

bool operator==(Message::VideoExport const& a, Message::VideoExport const& b)
{
    // Clips, effects and cursor are the protocol's own records with a defaulted equality, so ==
    // serves them; trim, cuts, filters and gif hold engine types and need `same`. Numbers are
    // compared exactly, without a tolerance.
    return a.id == b.id && a.mode == b.mode && a.format == b.format && same(a.trim, b.trim) && same(a.cuts, b.cuts)
        && a.loop == b.loop && same(a.filters, b.filters) && same(a.gif, b.gif) && a.clips == b.clips
        && a.effects == b.effects && a.cursor == b.cursor && a.script == b.script && a.markdown_text == b.markdown_text
        && a.share_policy == b.share_policy;
}

}
