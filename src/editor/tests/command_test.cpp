/*
 * Checks the path from a command's text to its variant, one gate at a time: JSON syntax, object,
 * version, action, schema, decoding. A table of texts with exact error messages fixes the order of
 * those gates. The remaining tests call the pieces behind it directly: `message_action_index` for
 * action positions, `command_error` for the prefix on decoder errors and `decode_message` for
 * objects that skip the schema. Action positions and variant positions are separate numberings,
 * and the tests depend on where they part.
 */
#include "core/json/parse.hpp"
#include "editor/protocol/command.hpp"

#include <gtest/gtest.h>

namespace json = velmox_core::json;
using namespace velmox_editor::protocol;

namespace {

// The variant's position, one more than the action's position of 48 tested below, because Quit
// takes a place among the variants but has no action.
constexpr std::size_t cancel_index = 49;

// An empty `error` marks a text that must be accepted, and only then is `index` read; the 0 in the
// refused rows means nothing.
struct Case {
    std::string_view text;
    std::size_t index; // the variant's position when the command is accepted
    std::string_view error;
};

// Streamed into assertions that expect success and ones that expect refusal, so it has to describe
// either outcome. Internal linkage keeps it apart from the function of the same name in the
// payload tests.
std::string describe(velmox::Result<Message> const& result)
{
    if (result)
        return "variant " + std::to_string(result->index());
    return "error \"" + result.error().full() + "\"";
}

// Each step of the frame, in its order: the first failing step decides the text.
TEST(CommandParser, EnvelopeChecksInOrder)
{
    // Columns count from 1 within a line. The plain cancel command is 20 characters long, so a
    // brace straight after it is reported at column 21, and an x after a space at column 22. The
    // version must be written as a non-negative integer: 1.0, 1e0 and -1 count as missing, whereas
    // 2 and 18446744073709551615, the largest 64-bit value, are read and reported as mismatches.
    // Rows with two faults show which gate comes first.
    Case const cases[] = {
        { R"({"v":1,"a":"cancel"})", cancel_index, "" },
        { " {\n\t\"a\" : \"cancel\" ,\r\n \"v\" : 1 }\n ", cancel_index, "" },
        // The reader's faults keep their line and column.
        { "", 0, "invalid command JSON: EOF while parsing a value at line 1 column 0" },
        { R"({"v":1,"a":"cancel"} x)", 0, "invalid command JSON: trailing characters at line 1 column 22" },
        { R"({"v":1,"a":"cancel"}{})", 0, "invalid command JSON: trailing characters at line 1 column 21" },
        { "{\"v\":1,\n\"a\":cancel}", 0, "invalid command JSON: expected value at line 2 column 5" },
        { R"([{"v":1,"a":"cancel"}])", 0, "native command must be a JSON object" },
        { R"("cancel")", 0, "native command must be a JSON object" },
        { "null", 0, "native command must be a JSON object" },
        { R"({"a":"cancel"})", 0, "native command is missing an integer protocol version" },
        { R"({"v":1.0,"a":"cancel"})", 0, "native command is missing an integer protocol version" },
        { R"({"v":1e0,"a":"cancel"})", 0, "native command is missing an integer protocol version" },
        { R"({"v":"1","a":"cancel"})", 0, "native command is missing an integer protocol version" },
        { R"({"v":-1,"a":"cancel"})", 0, "native command is missing an integer protocol version" },
        { R"({"v":null,"a":"cancel"})", 0, "native command is missing an integer protocol version" },
        { R"({"v":true,"a":"cancel"})", 0, "native command is missing an integer protocol version" },
        { R"({"v":2,"a":"cancel"})", 0, "native command protocol version 2 does not match 1" },
        { R"({"v":0,"a":"cancel"})", 0, "native command protocol version 0 does not match 1" },
        { R"({"v":18446744073709551615,"a":"cancel"})", 0, "native command protocol version 18446744073709551615 does not match 1" },
        // The version is tested before the action is looked for.
        { R"({"v":2})", 0, "native command protocol version 2 does not match 1" },
        { R"({"v":1})", 0, "native command is missing a string action" },
        { R"({"v":1,"a":7})", 0, "native command is missing a string action" },
        { R"({"v":1,"a":null})", 0, "native command is missing a string action" },
        { R"({"v":1,"a":"Cancel"})", 0, "native command Cancel is not declared by the protocol" },
        { R"({"v":1,"a":"DOC"})", 0, "native command DOC is not declared by the protocol" },
        { R"({"v":1,"a":""})", 0, "native command  is not declared by the protocol" },
        // Quit has a variant but no action: only the host's menu makes it.
        { R"({"v":1,"a":"quit"})", 0, "native command quit is not declared by the protocol" },
        { R"({"v":1,"a":"Quit"})", 0, "native command Quit is not declared by the protocol" },
        { R"({"v":1,"a":"cancel","x":0})", 0, "native command cancel payload does not match the protocol" },
        { R"({"v":1,"a":"windowDrag","x":null})", 0, "native command windowDrag payload does not match the protocol" },
        { R"({"v":1,"a":"updateCheck","v2":1})", 0, "native command updateCheck payload does not match the protocol" },
        // A missing required member is the schema's refusal, not the decoder's.
        { R"({"v":1,"a":"doc"})", 0, "native command doc payload does not match the protocol" },
        { R"({"v":1,"a":"ocrIndex","mode":"Pending"})", 0, "native command ocrIndex payload does not match the protocol" },
        { R"({"v":1,"a":"screenPermission","request":null})", 0, "native command screenPermission payload does not match the protocol" },
        { R"({"v":1,"a":"s3ListBuckets","requestId":9007199254740992})", 0, "native command s3ListBuckets payload does not match the protocol" },
        { R"({"v":1,"a":"save","id":"x","png":"","width":2.0})", 0, "native command save payload does not match the protocol" },
        { R"({"v":1,"a":"sexport","id":"x","mode":"Save","png":"","duration":1,"gif":{"fps":10,"width":100},"effects":[]})", 0, "native command sexport payload does not match the protocol" },
        // One "v" and one "a": a repeated member replaces the earlier value.
        { R"({"v":1,"v":1,"a":"cancel"})", cancel_index, "" },
        { R"({"v":1,"v":2,"a":"cancel"})", 0, "native command protocol version 2 does not match 1" },
        { R"({"v":1,"a":"doc","a":"cancel"})", cancel_index, "" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.text);
        auto result = parse_native_command(row.text);
        // The error text alone decides which way a row is checked, so a refused row without one
        // would be tested as an acceptance.
        if (row.error.empty()) {
            ASSERT_TRUE(result) << describe(result);
            EXPECT_EQ(result->index(), row.index);
        } else {
            ASSERT_FALSE(result) << describe(result);
            EXPECT_EQ(result.error().full(), row.error);
        }
    }
}

// For these actions the variant and the action have the same position, which holds only for
// actions listed ahead of the place Quit takes among the variants.
TEST(CommandParser, CommandsWithoutMembersGiveTheirVariant)
{
    std::string_view const units[] = {
        "updateCheck", "updateDownload", "updateInstall", "chooseSaveLocation", "resetSaveLocation",
        "chooseScreenshotDirectory", "resetScreenshotDirectory", "scanScreenshotDirectory", "cloudLogout",
        "cloudFeaturesLoad", "cloudShareSettingsLoad", "windowDrag",
    };
    for (auto action : units) {
        SCOPED_TRACE(action);
        // The text is assembled around the name without escaping, which suffices because the names
        // are plain letters.
        auto message = parse_native_command(std::string(R"({"v":1,"a":")") + std::string(action) + "\"}");
        ASSERT_TRUE(message) << describe(message);
        EXPECT_EQ(message->index(), message_action_index(action).value());
    }
    // Kept out of the loop because its two positions differ, 49 as a variant and 48 as an action,
    // so the equality above would fail. The type is checked instead.
    auto cancel = parse_native_command(R"({"v":1,"a":"cancel"})");
    ASSERT_TRUE(cancel);
    EXPECT_TRUE(std::holds_alternative<Message::Cancel>(cancel->value));
}

// Fixes both ends of the list: "doc" is 0 and "cancel", the last, is 48, which makes 49 actions.
// Inserting one anywhere before the end shifts the later numbers tested here.
TEST(CommandParser, ActionIndexFollowsTheSchemaOrder)
{
    EXPECT_EQ(message_action_index("doc").value(), 0u);
    EXPECT_EQ(message_action_index("cancelExport").value(), 47u);
    EXPECT_EQ(message_action_index("cancel").value(), 48u);
    // The lookup is case-sensitive, and its error lists the accepted names in order. Only the
    // beginning and end of that list are compared, so the names between can change without
    // touching these lines.
    auto unknown = message_action_index("Doc");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().message.starts_with("unknown variant `Doc`, expected one of `doc`, `pointer`, `image`,"));
    EXPECT_TRUE(unknown.error().message.ends_with("`cancelExport`, `cancel`"));

    // Decoder errors get this prefix, which sets them apart from the schema's "payload does not
    // match" refusals.
    EXPECT_EQ(command_error(velmox::Error { "missing field `id`", {} }), "invalid native command: missing field `id`");
}

// Behind the schema check the unit decoders look at nothing but the tag.
TEST(CommandParser, DecodeMessageReadsTheTag)
{
    // Neither the missing version nor the extra member matters at this level, whereas
    // `parse_native_command` refuses `windowDrag` with any additional member.
    auto message = decode_message(json::parse(R"({"a":"windowDrag","extra":[1,2]})").value());
    ASSERT_TRUE(message);
    EXPECT_TRUE(std::holds_alternative<Message::WindowDrag>(message->value));

    // Without a tag there is no decoder to choose, so the error names `a`, whatever else the
    // object holds.
    auto untagged = decode_message(json::parse(R"({"id":"x"})").value());
    ASSERT_FALSE(untagged);
    EXPECT_EQ(untagged.error().full(), "missing field `a`");
}

}
