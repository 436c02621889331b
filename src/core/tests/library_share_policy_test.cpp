/*
 * Pins down which managed-share policies are accepted and how callouts and agent metadata are
 * written to and read from JSON. The validation test builds policies that pass, changes one detail
 * through the helper functions, and compares the outcome with the error expected for that change.
 * The JSON tests then cover exact output, a write and read round trip, and malformed input.
 * Readers and validation split the work: a reader refuses bad syntax, wrong types and missing
 * members, but lets out-of-range values through for validate_managed_share to refuse. Code that
 * takes in outside text therefore needs both steps, reading first.
 */
#include "core/library/share_policy.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace velmox_core::library::domain {
namespace {

// Appends the unit count times, so the byte length is unit.size() * count: repeat("-_", 11) gives
// 22 bytes, and a count of 0 gives an empty string.
std::string repeat(std::string_view unit, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += unit;
    return text;
}

// Gives a callout that passes validation with its default number, so a test can break one field
// and know what caused the refusal. Passing 0 makes it invalid from the start, which the case with
// 51 callouts relies on.
ShareCallout callout(std::uint32_t number = 1)
{
    return { number, "Click here", 0.5, 0.5, 0.05 };
}

// Gives an anchor that passes validation: its box ends at 0.1 + 0.2 = 0.3 on both axes, well
// inside the range that ends at 1. The id is a parameter because ids must differ within one
// policy.
AgentMetadataAnchor anchor(std::string id = "a-1")
{
    return { std::move(id), "arrow", "Save button", 0.1, 0.1, 0.2, 0.2 };
}

// Fills the optional metadata before calling change, so the callback always gets a real object
// holding one valid anchor. The callback edits the policy in place, and its edits are in the
// returned value.
SharePolicy with_metadata(std::function<void(AgentMetadata&)> const& change)
{
    SharePolicy policy;
    policy.agent_metadata = AgentMetadata { "Look at the save button.", { anchor() } };
    change(*policy.agent_metadata);
    return policy;
}

// Starts from a policy with exactly one valid callout and hands that element to change. The
// callback cannot reach the vector, so the reference stays valid while it runs.
SharePolicy with_callout(std::function<void(ShareCallout&)> const& change)
{
    SharePolicy policy;
    policy.callouts = { callout() };
    change(policy.callouts[0]);
    return policy;
}

// Narrows with_metadata to its single anchor. Capturing change by reference is sound because
// with_metadata runs the lambda before it returns, and index 0 exists because the metadata starts
// with one anchor.
SharePolicy with_anchor(std::function<void(AgentMetadataAnchor&)> const& change)
{
    return with_metadata([&](AgentMetadata& metadata) { change(metadata.anchors[0]); });
}

// These texts are compared whole, so a change of wording in the validation must be repeated here.
// Several rules share one text, which means a match proves the group of rules that refused the
// policy, not the single rule.
constexpr std::string_view verifier_error = "invalid managed-share passphrase verifier";
constexpr std::string_view callout_error = "invalid managed-share numbered callout";
constexpr std::string_view metadata_error = "invalid managed-share agent metadata";
constexpr std::string_view anchor_error = "invalid managed-share agent metadata anchor";

TEST(ShareValidation, AcceptsAndRefusesPoliciesByTheFirstBrokenRule)
{
    // 22 and 43 characters are accepted lengths; the cases below show 21 refused for the salt and
    // 44 for the verifier.
    auto const salt = repeat("a", 22);
    auto const verifier = repeat("B", 43);
    // U+1F600 is one character but two UTF-16 code units.
    auto const emoji = std::string("\xF0\x9F\x98\x80");
    // An empty error means the policy must pass. The views may outlive the row's construction
    // because they point at literals or at the constants above, while the policy is held by value.
    struct Case {
        std::string_view name;
        SharePolicy policy;
        std::string_view error;
    };
    // Limits are tested in pairs, the last accepted value beside the first refused one. Text
    // length counts UTF-16 units: 500 emoji make 1000 units and pass, 501 make 1002 and fail. An
    // anchor's far edge may pass 1 by a rounding error: 0.5 + 0.5000005 = 1.0000005 is accepted,
    // while 0.5 + 0.51 = 1.01 is not. The 51 callouts all carry number 0, yet the count message is
    // expected, so the count has to be checked before the single callouts.
    std::vector<Case> const cases = {
        { "empty policy", SharePolicy {}, "" },
        { "salt and verifier", SharePolicy { .passphrase_salt = salt, .passphrase_verifier = verifier }, "" },
        { "base64url punctuation", SharePolicy { .passphrase_salt = repeat("-_", 11), .passphrase_verifier = verifier }, "" },
        { "verifier without salt", SharePolicy { .passphrase_verifier = verifier }, verifier_error },
        { "salt without verifier", SharePolicy { .passphrase_salt = salt }, verifier_error },
        { "salt with plus", SharePolicy { .passphrase_salt = repeat("a", 21) + "+", .passphrase_verifier = verifier }, verifier_error },
        { "salt with slash", SharePolicy { .passphrase_salt = repeat("a", 21) + "/", .passphrase_verifier = verifier }, verifier_error },
        { "short salt", SharePolicy { .passphrase_salt = repeat("a", 21), .passphrase_verifier = verifier }, verifier_error },
        { "long verifier", SharePolicy { .passphrase_salt = salt, .passphrase_verifier = verifier + "B" }, verifier_error },
        // The passphrase is checked before the expiry.
        { "bad verifier and expiry", SharePolicy { .expires_at = 0, .passphrase_verifier = verifier }, verifier_error },
        { "expiry 1 long past", SharePolicy { .expires_at = 1 }, "" },
        { "expiry 0", SharePolicy { .expires_at = 0 }, "invalid managed-share expiration" },
        { "expiry -5", SharePolicy { .expires_at = -5 }, "invalid managed-share expiration" },
        { "50 callouts", SharePolicy { .callouts = std::vector(50, callout()) }, "" },
        { "51 callouts", SharePolicy { .callouts = std::vector(51, callout(0)) }, "managed shares accept at most 50 numbered callouts" },
        { "repeated numbers", SharePolicy { .callouts = { callout(3), callout(3), callout(1) } }, "" },
        { "number 0", with_callout([](auto& c) { c.number = 0; }), callout_error },
        { "number 999", with_callout([](auto& c) { c.number = 999; }), "" },
        { "number 1000", with_callout([](auto& c) { c.number = 1000; }), callout_error },
        { "trailing space", with_callout([](auto& c) { c.text = "Click "; }), callout_error },
        { "leading no-break space", with_callout([](auto& c) { c.text = "\xC2\xA0" "Click"; }), callout_error },
        { "blank text", with_callout([](auto& c) { c.text = " \t "; }), callout_error },
        { "inner line feed and tab", with_callout([](auto& c) { c.text = "Click\nhere\tnow"; }), "" },
        { "carriage return", with_callout([](auto& c) { c.text = "Click\rhere"; }), callout_error },
        { "C1 control", with_callout([](auto& c) { c.text = "Click\xC2\x85here"; }), callout_error },
        { "1000 letters", with_callout([](auto& c) { c.text = repeat("x", 1000); }), "" },
        { "1001 letters", with_callout([](auto& c) { c.text = repeat("x", 1001); }), callout_error },
        { "500 emoji", with_callout([&](auto& c) { c.text = repeat(emoji, 500); }), "" },
        { "501 emoji", with_callout([&](auto& c) { c.text = repeat(emoji, 501); }), callout_error },
        { "radius 0.5", with_callout([](auto& c) { c.radius = 0.5; }), "" },
        { "radius 0", with_callout([](auto& c) { c.radius = 0; }), callout_error },
        { "radius above 0.5", with_callout([](auto& c) { c.radius = 0.5000001; }), callout_error },
        { "corner x 1 y 0", with_callout([](auto& c) { c.x = 1; c.y = 0; }), "" },
        { "x past the edge", with_callout([](auto& c) { c.x = 1.01; }), callout_error },
        { "y NaN", with_callout([](auto& c) { c.y = std::nan(""); }), callout_error },
        { "no anchors", with_metadata([](auto& m) { m.anchors.clear(); }), "" },
        { "50 anchors", with_metadata([](auto& m) {
              // Removes the anchor that with_metadata put in; with it the loop would end at 51
              // anchors and break the limit.
              m.anchors.clear();
              // The ids run from a0 to a49, since a repeated id would be refused for a reason
              // other than the count.
              for (int i = 0; i < 50; ++i)
                  m.anchors.push_back(anchor("a" + std::to_string(i)));
          }),
            "" },
        // Too many anchors breaks the note's rule, not an anchor's.
        { "51 anchors", with_metadata([](auto& m) { m.anchors = std::vector(51, anchor("same")); }), metadata_error },
        { "markdown with trailing line feed", with_metadata([](auto& m) { m.markdown += "\n"; }), metadata_error },
        { "markdown 4000 units", with_metadata([&](auto& m) { m.markdown = repeat(emoji, 2000); }), "" },
        { "markdown 4001 units", with_metadata([&](auto& m) { m.markdown = repeat(emoji, 2000) + "x"; }), metadata_error },
        { "markdown with escape", with_metadata([](auto& m) { m.markdown = "a\x1B" "b"; }), metadata_error },
        { "same id twice", with_metadata([](auto& m) { m.anchors = { anchor("Save"), anchor("Save") }; }), anchor_error },
        { "ids differing in case", with_metadata([](auto& m) { m.anchors = { anchor("Save"), anchor("save") }; }), "" },
        { "empty id", with_anchor([](auto& a) { a.id = ""; }), anchor_error },
        { "80-byte id", with_anchor([](auto& a) { a.id = repeat("i", 80); }), "" },
        { "81-byte id", with_anchor([](auto& a) { a.id = repeat("i", 81); }), anchor_error },
        { "id with dot", with_anchor([](auto& a) { a.id = "a.b"; }), anchor_error },
        { "kind number", with_anchor([](auto& a) { a.kind = "number"; }), "" },
        { "kind box", with_anchor([](auto& a) { a.kind = "box"; }), anchor_error },
        { "label 80 letters", with_anchor([](auto& a) { a.label = repeat("l", 80); }), "" },
        { "label 81 letters", with_anchor([](auto& a) { a.label = repeat("l", 81); }), anchor_error },
        // Control characters are not a label rule.
        { "label with carriage return", with_anchor([](auto& a) { a.label = "a\rb"; }), "" },
        { "rounded width within tolerance", with_anchor([](auto& a) { a.x = 0.5; a.width = 0.5000005; }), "" },
        { "width past the edge", with_anchor([](auto& a) { a.x = 0.5; a.width = 0.51; }), anchor_error },
        { "height past the edge", with_anchor([](auto& a) { a.y = 0.9; a.height = 0.2; }), anchor_error },
        { "zero height", with_anchor([](auto& a) { a.height = 0; }), anchor_error },
        { "infinite x", with_anchor([](auto& a) { a.x = INFINITY; }), anchor_error },
    };
    // Every row runs through the same call, and the row's name is added to each failure message
    // because the line number alone would not tell the rows apart.
    for (auto const& c : cases) {
        auto result = validate_managed_share(c.policy);
        if (c.error.empty()) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(result) << c.name << ": " << result.error().full();
            continue;
        }
        // Leaves the whole test on failure, because the lines below read error(), which a
        // successful result does not have. Rows after the failing one are then not run.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.error) << c.name;
        // A refusal must stand alone: it names the broken rule and wraps no deeper error.
        EXPECT_TRUE(result.error().causes.empty()) << c.name;
    }
}

// Compares the text character by character, so member order, the absence of spaces and the number
// format are all fixed.
TEST(ShareJson, WritesCompactMembersInDeclaredOrder)
{
    // An empty list is written as an empty array, not as null or an empty text.
    EXPECT_EQ(json::write_share_callouts({}), "[]");
    EXPECT_EQ(json::write_share_callouts({ { 3, "Open \"Settings\"", 0.25, 0.5, 0.05 } }),
        R"([{"number":3,"text":"Open \"Settings\"","x":0.25,"y":0.5,"radius":0.05}])");
    // The values are positional: x 0, y 0.1, width 1, height one third. Whole numbers must come
    // out with a fraction, as 0.0 and 1.0, and the third with all sixteen digits.
    AgentMetadata metadata { "# Note\nsee a", { { "a", "number", "Step", 0, 0.1, 1, 0.3333333333333333 } } };
    EXPECT_EQ(json::write_agent_metadata(metadata),
        R"({"markdown":"# Note\nsee a","anchors":[{"id":"a","kind":"number","label":"Step","x":0.0,"y":0.1,"width":1.0,"height":0.3333333333333333}]})");
    // The anchors member is written even when there are none, although the reader would accept its
    // absence.
    EXPECT_EQ(json::write_agent_metadata({ "Only text", {} }), R"({"markdown":"Only text","anchors":[]})");
}

TEST(ShareJson, WrittenTextReadsBackTheSameRecords)
{
    // The values are hard to carry through text: a third has no finite decimal form, 1e-7 and
    // 1e-300 are tiny, and the text holds a four-byte character and a tab that JSON must escape.
    std::vector<ShareCallout> callouts = { { 1, "\xF0\x9F\x98\x80 tab\there", 1.0 / 3, 1e-7, 0.5 }, { 999, "b", 0, 1, 1e-300 } };
    auto read = json::read_share_callouts(json::write_share_callouts(callouts));
    // Stops here if reading failed, since the next line dereferences the result.
    ASSERT_TRUE(read) << read.error().full();
    EXPECT_EQ(*read, callouts);
    AgentMetadata metadata { "note", { anchor("x"), anchor("y") } };
    auto read_metadata = json::read_agent_metadata(json::write_agent_metadata(metadata));
    ASSERT_TRUE(read_metadata) << read_metadata.error().full();
    EXPECT_EQ(*read_metadata, metadata);
}

TEST(ShareJson, ReadersAreStrictAboutSyntaxButNotAboutRanges)
{
    // A complete callout object without its array. It is used bare to show that a lone object is
    // refused, and inside brackets to show that text after a valid array is refused.
    std::string const callout_text = R"({"number":1,"text":"t","x":0,"y":0,"radius":0.1})";
    // The text is an owning string because some rows are joined at run time; a view of such a
    // temporary would dangle.
    struct Case {
        std::string_view name;
        std::string text;
        std::string_view error; // the start of the message; empty for success
    };
    // Nesting is counted over the whole text, even inside an unknown member. The array and the
    // callout object take two levels, so 126 inner brackets reach 128 and pass, while 127 reach
    // 129 and fail. The number must be an integer from 0 to 4294967295, so 1.0 is refused there
    // although x and y accept a plain 0.
    std::vector<Case> const callout_cases = {
        { "any member order, surrounding white space", " [{\"radius\":0.1,\"y\":0,\"x\":0,\"text\":\"t\",\"number\":1}]\r\n\t", "" },
        { "unknown member of any value", R"([{"number":1,"text":"t","x":0,"y":0,"radius":0.1,"extra":{"deep":[1,2]}}])", "" },
        // Ranges are the validation's business.
        { "number 0 and radius 7", R"([{"number":0,"text":"","x":-3,"y":9,"radius":7}])", "" },
        { "largest number", R"([{"number":4294967295,"text":"t","x":0,"y":0,"radius":0.1}])", "" },
        { "number too large", R"([{"number":4294967296,"text":"t","x":0,"y":0,"radius":0.1}])", "invalid value: integer `4294967296`, expected u32" },
        { "negative number", R"([{"number":-1,"text":"t","x":0,"y":0,"radius":0.1}])", "invalid value: integer `-1`, expected u32" },
        { "float number", R"([{"number":1.0,"text":"t","x":0,"y":0,"radius":0.1}])", "invalid type: floating point `1.0`, expected u32" },
        { "text as number", R"([{"number":1,"text":5,"x":0,"y":0,"radius":0.1}])", "invalid type: integer `5`, expected a string" },
        { "missing radius", R"([{"number":1,"text":"t","x":0,"y":0}])", "missing field `radius`" },
        { "duplicate x", R"([{"number":1,"text":"t","x":0,"x":1,"y":0,"radius":0.1}])", "duplicate field `x`" },
        { "trailing characters", "[" + callout_text + "] x", "trailing characters" },
        { "two values", "[] []", "trailing characters" },
        { "not an array", callout_text, "invalid type: map, expected a sequence" },
        { "128 levels", R"([{"number":1,"text":"t","x":0,"y":0,"radius":0.1,"extra":)" + std::string(126, '[') + std::string(126, ']') + "}]", "" },
        { "129 levels", R"([{"number":1,"text":"t","x":0,"y":0,"radius":0.1,"extra":)" + std::string(127, '[') + std::string(127, ']') + "}]", "recursion limit exceeded" },
    };
    for (auto const& c : callout_cases) {
        auto result = json::read_share_callouts(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().full();
            continue;
        }
        ASSERT_FALSE(result) << c.name;
        // Only the start is compared, so anything full() adds after it may change without failing
        // the test.
        EXPECT_TRUE(result.error().full().starts_with(c.error)) << c.name << ": " << result.error().full();
    }

    // Anchors may be left out but not be null, while markdown is required. The second row reads
    // successfully with kind "box", an empty label and width 0, which again leaves such values to
    // validation.
    std::vector<Case> const metadata_cases = {
        { "anchors missing", R"({"markdown":"m"})", "" },
        { "anchor with unknown member", R"({"anchors":[{"id":"a","kind":"box","label":"","x":2,"y":0,"width":0,"height":0,"z":1}],"markdown":"m"})", "" },
        { "markdown missing", R"({"anchors":[]})", "missing field `markdown`" },
        { "duplicate markdown", R"({"markdown":"m","markdown":"n"})", "duplicate field `markdown`" },
        { "anchors null", R"({"markdown":"m","anchors":null})", "invalid type: null, expected a sequence" },
        { "anchor without height", R"({"markdown":"m","anchors":[{"id":"a","kind":"arrow","label":"l","x":0,"y":0,"width":1}]})", "missing field `height`" },
        { "trailing characters", R"({"markdown":"m"}})", "trailing characters" },
    };
    for (auto const& c : metadata_cases) {
        auto result = json::read_agent_metadata(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().full();
            continue;
        }
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(result.error().full().starts_with(c.error)) << c.name << ": " << result.error().full();
    }
    // The table checks only that this text is accepted; here the missing member is also shown to
    // become an empty list.
    auto without_anchors = json::read_agent_metadata(R"({"markdown":"m"})");
    ASSERT_TRUE(without_anchors);
    EXPECT_TRUE(without_anchors->anchors.empty());
}

}
}
