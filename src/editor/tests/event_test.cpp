/*
 * Checks how an event name and a text of comma-separated JSON arguments become the envelope sent
 * to the page. `encode_native_event` parses the arguments as one list, checks them against the
 * protocol and writes them out again in a fixed form, so the tests compare whole strings. The
 * later tests build their arguments with the host's own JSON writers, to show that what those
 * produce passes the same check.
 */
#include "editor/json/json.hpp"
#include "editor/json/page_records.hpp"
#include "editor/protocol/event.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmox_editor;
using protocol::encode_native_event;

namespace {

// `arguments` is written without surrounding brackets. An empty `error` marks an event that must
// be accepted.
struct Case {
    std::string_view name;
    std::string_view arguments;
    std::string_view envelope; // empty when the event is refused
    std::string_view error;
};

TEST(EventEncoder, GoldenEnvelopesAndRefusals)
{
    // Output is rebuilt from parsed values, not copied: spaces go, 1.50 becomes 1.5 and 1e16
    // becomes 1e+16. Names sort by character code, so "B" comes before "a". Columns in the errors
    // count an opening bracket put before the arguments: in `"a"],["b"` the list closes at column
    // 5 and the comma at 6 is trailing. For an unclosed `"a` the added closing bracket falls
    // inside the string, so the text ends at column 4. Empty arguments make an empty list, which
    // "saved" refuses.
    Case const cases[] = {
        { "screenPermission", "true", R"({"args":[true],"type":"screenPermission","v":1})", "" },
        { "captureTitle", R"("a",  null ,"Shot 1")", R"({"args":["a",null,"Shot 1"],"type":"captureTitle","v":1})", "" },
        // Objects inside the arguments come out sorted by name, whatever order was written.
        { "s3Buckets", R"(7, [{"name":"a","region":null,"createdAt":null}], null)",
            R"({"args":[7,[{"createdAt":null,"name":"a","region":null}],null],"type":"s3Buckets","v":1})", "" },
        { "cloudFeatures", R"({"z":1,"B":{"b":[],"a":{}},"a":true}, null)",
            R"({"args":[{"B":{"a":{},"b":[]},"a":true,"z":1},null],"type":"cloudFeatures","v":1})", "" },
        // Numbers in the protocol's form.
        { "captureSearch", R"(1, [{"id":"x","score":1.50,"snippet":null},{"id":"y","score":1e16,"snippet":"s"},{"id":"z","score":-2,"snippet":null}], null)",
            R"({"args":[1,[{"id":"x","score":1.5,"snippet":null},{"id":"y","score":1e+16,"snippet":"s"},{"id":"z","score":-2,"snippet":null}],null],"type":"captureSearch","v":1})", "" },
        { "compressionEstimate", "9007199254740991, 0, 0, \"too big\"",
            R"({"args":[9007199254740991,0,0,"too big"],"type":"compressionEstimate","v":1})", "" },
        // Escapes: only what JSON needs; non-ASCII stays as it is.
        { "saved", "\"line\\nquote\\\" \\u00e9 \xc3\xa9 /\"", "{\"args\":[\"line\\nquote\\\" \xc3\xa9 \xc3\xa9 /\"],\"type\":\"saved\",\"v\":1}", "" },
        { "picked", R"(3, {"text":"x","kind":"emoji"})", R"({"args":[3,{"kind":"emoji","text":"x"}],"type":"picked","v":1})", "" },
        { "library", "[]", R"({"args":[[]],"type":"library","v":1})", "" },

        // An argument text that closes the list and opens another is not one value.
        { "saved", R"("a"],["b")", "", "event saved has invalid JSON arguments: trailing characters at line 1 column 6" },
        { "saved", R"("a"]//)", "", "event saved has invalid JSON arguments: trailing characters at line 1 column 6" },
        { "saved", "\"a", "", "event saved has invalid JSON arguments: EOF while parsing a string at line 1 column 4" },
        { "Saved", R"("a")", "", "event Saved is not declared by the native protocol" },
        { "quit", "", "", "event quit is not declared by the native protocol" },
        { "saved", "", "", "event saved payload does not match the native protocol" },
        { "saved", R"("a", "b")", "", "event saved payload does not match the native protocol" },
        { "captureDeleted", R"("a")", "", "event captureDeleted payload does not match the native protocol" },
        { "compressionEstimate", "1, -5, 3, null", "", "event compressionEstimate payload does not match the native protocol" },
        { "s3Buckets", "9007199254740992, [], null", "", "event s3Buckets payload does not match the native protocol" },
        { "captureTitle", R"("a", null, null)", "", "event captureTitle payload does not match the native protocol" },
        { "uploadProgress", R"("Complete", "done")", "", "event uploadProgress payload does not match the native protocol" },
        // A score written as null (what a non-finite double becomes) fails the whole event.
        { "captureSearch", R"(1, [{"id":"x","score":null,"snippet":null}], null)", "", "event captureSearch payload does not match the native protocol" },
    };
    for (auto const& row : cases) {
        // Several rows share an event name, so the trace needs the arguments as well to identify
        // one.
        SCOPED_TRACE(std::string(row.name) + " " + std::string(row.arguments));
        auto envelope = encode_native_event(row.name, row.arguments);
        if (row.error.empty()) {
            ASSERT_TRUE(envelope) << envelope.error().full();
            EXPECT_EQ(*envelope, row.envelope);
        } else {
            ASSERT_FALSE(envelope) << *envelope;
            EXPECT_EQ(envelope.error().full(), row.error);
        }
    }
}

// A search whose ranking produced a non-finite score must still answer the page's request.
TEST(EventEncoder, SearchHitsWithNonFiniteScoresStillEncode)
{
    // JSON can write neither NaN nor infinity, and a null score is refused by the protocol, so one
    // such hit would cost the page its whole answer.
    protocol::CaptureSearchHit const hits[] = {
        { "nan", std::nan(""), std::nullopt },
        { "up", std::numeric_limits<double>::infinity(), "a" },
        { "down", -std::numeric_limits<double>::infinity(), std::nullopt },
    };
    std::string arguments = "42, ";
    // Appends to the string, so the request number goes in before it and the trailing null after
    // it. NaN is written as 0.0, and each infinity as the largest finite double of the same sign,
    // which leaves the infinite scores at the extremes of any ordering.
    json::write_capture_search_hits(arguments, hits);
    arguments += ", null";
    // Checked before encoding as well, so a failure tells whether the writer or the encoder
    // changed the text.
    EXPECT_EQ(arguments,
        R"(42, [{"id":"nan","score":0.0,"snippet":null},{"id":"up","score":1.7976931348623157e+308,"snippet":"a"},)"
        R"({"id":"down","score":-1.7976931348623157e+308,"snippet":null}], null)");
    // The substituted scores must survive the second pass unchanged, 0.0 included: it is not
    // shortened to 0.
    auto envelope = encode_native_event("captureSearch", arguments);
    ASSERT_TRUE(envelope) << envelope.error().full();
    EXPECT_EQ(*envelope,
        R"({"args":[42,[{"id":"nan","score":0.0,"snippet":null},{"id":"up","score":1.7976931348623157e+308,"snippet":"a"},)"
        R"({"id":"down","score":-1.7976931348623157e+308,"snippet":null}],null],"type":"captureSearch","v":1})");
}

}

namespace {

// Both picker results satisfy the event's union as the host builds them.
TEST(EventEncoder, PickedValues)
{
    // The value supplies only the second argument; the leading number and comma are joined on as
    // text.
    auto emoji = "2, " + json::value_to_string(json::picked_value_to_value(protocol::PickedEmoji { "\xf0\x9f\x91\x8d" }));
    auto envelope = encode_native_event("picked", emoji);
    ASSERT_TRUE(envelope) << envelope.error().full();
    // An ordinary literal, because a raw one would not interpret the `\x` escapes. A hex escape
    // swallows every hex digit after it, so the last one needs a following character that is not
    // one, here the backslash. The four bytes are a single UTF-8 character and stay unescaped.
    EXPECT_EQ(*envelope, "{\"args\":[2,{\"kind\":\"emoji\",\"text\":\"\xf0\x9f\x91\x8d\"}],\"type\":\"picked\",\"v\":1}");

    // Width and height differ so that swapping them would show. The "kind" member is not given
    // here: the conversion adds it according to the type it receives, and the members come out
    // sorted by name.
    auto sticker = "0, " + json::value_to_string(json::picked_value_to_value(protocol::PickedSticker { "s1", "a cat", "iVBORw0KGgo=", 64, 48 }));
    envelope = encode_native_event("picked", sticker);
    ASSERT_TRUE(envelope) << envelope.error().full();
    EXPECT_EQ(*envelope, R"({"args":[0,{"description":"a cat","height":48,"id":"s1","kind":"sticker","png":"iVBORw0KGgo=","width":64}],"type":"picked","v":1})");
}

}
