/*
 * Decodes JSON text into typed records and compares both the values and the exact error texts.
 * Text goes through parse, Record::read checks the shape of the value as a whole, and typed
 * getters then take out one field at a time, the first failure ending the read. An error points at
 * the end of the offending token, or at the closing brace when a field is missing. The last tests
 * call the integer reader and the message builders without a record.
 */
#include "core/json/parse.hpp"
#include "core/json/record.hpp"

#include <gtest/gtest.h>

using namespace velmox_core::json;

namespace {

enum class CaptureKind { Still, Video };

constexpr Variant<CaptureKind> capture_kinds[] = {
    { "still", CaptureKind::Still },
    { "video", CaptureKind::Video },
};

// The order matters twice: the array form matches elements to fields by it, so element 0 is kind
// and element 4 is error, and the unknown-field message lists the names in it.
constexpr std::string_view request_fields[] = { "kind", "rect", "fps", "duration_seconds", "error" };

struct Request {
    CaptureKind kind;
    std::string rect;
    std::uint32_t fps;
    double duration_seconds;
    // Empty both when the member is absent and when it is null.
    std::optional<std::string> error;
};

// A small record of every kind of field, read the way later decoders read theirs.
velmox::Result<Request> read_request(std::string_view text, RecordShape shape = {})
{
    // Keep leaves repeated keys in the parsed value, so that Record::read can see the second one
    // and report it by name and position.
    auto value = TRY(parse(text, { .duplicates = Duplicates::Keep }));
    shape.expecting = "struct Request";
    shape.fields = request_fields;
    // Unknown and repeated fields are reported here, before a getter runs: an object with kind
    // twice and no rect fails for the duplicate, not for the missing rect.
    auto record = TRY(Record::read(value, shape));
    Request request;
    // The order of these reads decides which error comes out when several fields are wrong. With
    // just kind present, rect is reported although fps and duration_seconds are missing too.
    request.kind = TRY(record.variant<CaptureKind>("kind", capture_kinds));
    request.rect = TRY(record.string("rect"));
    request.fps = TRY(record.integer<std::uint32_t>("fps"));
    request.duration_seconds = TRY(record.f64("duration_seconds"));
    request.error = TRY(record.optional_string("error"));
    return request;
}

TEST(JsonRecord, ReadsAnObjectInAnyOrder)
{
    auto request = read_request(R"({"fps":30,"extra":[{"a":[]}],"duration_seconds":5,"rect":"0,0,1,1","kind":"video"})");
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->kind, CaptureKind::Video);
    EXPECT_EQ(request->rect, "0,0,1,1");
    EXPECT_EQ(request->fps, 30u);
    EXPECT_EQ(request->duration_seconds, 5.0);
    EXPECT_FALSE(request->error);

    auto with_null = read_request(R"({"kind":"still","rect":"r","fps":1,"duration_seconds":0.5,"error":null})");
    ASSERT_TRUE(with_null);
    EXPECT_FALSE(with_null->error);
}

TEST(JsonRecord, Errors)
{
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // Columns count from 1 and name the last character of the token. In the first case the text up
    // to the comma after "r" takes 27 columns and the duration member 20 more, so the closing
    // brace is column 48.
    Case const cases[] = {
        { R"({"kind":"still","rect":"r","duration_seconds":1})", "missing field `fps` at line 1 column 48" },
        { R"({"kind":"still","kind":"video"})", "duplicate field `kind` at line 1 column 22" },
        // A whole float is still not an integer.
        { R"({"kind":"still","rect":"r","fps":30.0,"duration_seconds":1})", "invalid type: floating point `30.0`, expected u32 at line 1 column 37" },
        { R"({"kind":"still","rect":"r","fps":4294967296,"duration_seconds":1})", "invalid value: integer `4294967296`, expected u32 at line 1 column 43" },
        { R"({"kind":"still","rect":"r","fps":-1,"duration_seconds":1})", "invalid value: integer `-1`, expected u32 at line 1 column 35" },
        { R"({"kind":"still","rect":5,"fps":1,"duration_seconds":1})", "invalid type: integer `5`, expected a string at line 1 column 24" },
        { R"({"kind":"still","rect":null,"fps":1,"duration_seconds":1})", "invalid type: null, expected a string at line 1 column 27" },
        { R"({"kind":"still","rect":"r","fps":1,"duration_seconds":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 57" },
        { R"({"kind":"photo"})", "unknown variant `photo`, expected `still` or `video` at line 1 column 15" },
        { R"({"kind":true})", "invalid type: boolean `true`, expected variant identifier at line 1 column 12" },
        { R"({"kind":"still","rect":"r","fps":1,"duration_seconds":1,"error":[]})", "invalid type: sequence, expected a string at line 1 column 66" },
        { "\"x\"", "invalid type: string \"x\", expected struct Request at line 1 column 3" },
        { "[\"still\"]", "invalid type: sequence, expected struct Request at line 1 column 9" },
        { "{\n\"kind\": \"still\"\n}", "missing field `rect` at line 3 column 1" },
    };
    for (auto const& c : cases) {
        auto request = read_request(c.text);
        ASSERT_FALSE(request) << c.text;
        EXPECT_EQ(request.error().message, c.error) << c.text;
    }
}

TEST(JsonRecord, UnknownFieldsCanBeRefused)
{
    // Column 29 is the closing quote of the refused key: 16 columns through the first comma, then
    // 13 for annotations with its quotes.
    auto request = read_request(R"({"kind":"still","annotations":[]})", { .unknown_fields = UnknownFields::Refuse });
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().message, "unknown field `annotations`, expected one of `kind`, `rect`, `fps`, `duration_seconds`, `error` at line 1 column 29");
}

TEST(JsonRecord, ArrayFormByPosition)
{
    RecordShape shape { .array_form = ArrayForm::Accept };
    auto request = read_request(R"(["video","r",60,2.5,"failed"])", shape);
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->fps, 60u);
    EXPECT_EQ(request->error, "failed");

    // The length is judged against the five field names, and the error sits on the closing
    // bracket: column 13 for 2 elements, column 24 for 6.
    auto short_array = read_request(R"(["video","r"])", shape);
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error().message, "invalid length 2, expected struct Request with 5 elements at line 1 column 13");
    auto long_array = read_request(R"(["video","r",1,1,null,6])", shape);
    ASSERT_FALSE(long_array);
    EXPECT_EQ(long_array.error().message, "invalid length 6, expected struct Request with 5 elements at line 1 column 24");
}

TEST(JsonRecord, NestedRecordsAndLists)
{
    static constexpr std::string_view outer_fields[] = { "anchors", "markdown" };
    static constexpr std::string_view anchor_fields[] = { "x", "y" };
    auto value = parse(R"({"markdown":"m","anchors":[{"x":1,"y":0.5},{"x":2}]})", { .duplicates = Duplicates::Keep });
    ASSERT_TRUE(value);
    auto outer = Record::read(*value, { "struct AgentMetadata", outer_fields });
    ASSERT_TRUE(outer);
    auto anchors = outer->array("anchors");
    ASSERT_TRUE(anchors);
    ASSERT_EQ((*anchors)->size(), 2u);
    auto first = Record::read((**anchors)[0], { "struct Anchor", anchor_fields });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->f64("y").value(), 0.5);
    // This succeeds although y is absent, because a getter checks for its field when it is called.
    // The error then takes its position from the inner object, whose closing brace is column 50,
    // not from the outer one.
    auto second = Record::read((**anchors)[1], { "struct Anchor", anchor_fields });
    ASSERT_TRUE(second);
    auto missing = second->f64("y");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `y` at line 1 column 50");

    auto not_a_list = outer->optional_array("markdown");
    ASSERT_FALSE(not_a_list);
    EXPECT_EQ(not_a_list.error().message, "invalid type: string \"m\", expected a sequence at line 1 column 15");
}

TEST(JsonRecord, PositionsCanBeOmitted)
{
    auto request = read_request(R"({"kind":"still"})", { .positions = Positions::Omit });
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().message, "missing field `rect`");
}

TEST(JsonRecord, IntegerRanges)
{
    struct Case {
        std::string_view text;
        std::string_view error; // empty: read
    };
    // An i8 holds -128 to 127, so both limits are paired with their neighbours outside. 1e2 is a
    // whole number, but its exponent makes it floating point, and the message prints it as 100.0.
    Case const cases[] = {
        { "127", "" },
        { "-128", "" },
        { "128", "invalid value: integer `128`, expected i8" },
        { "-129", "invalid value: integer `-129`, expected i8" },
        { "1e2", "invalid type: floating point `100.0`, expected i8" },
        { "\"1\"", "invalid type: string \"1\", expected i8" },
    };
    for (auto const& c : cases) {
        auto value = parse(c.text);
        ASSERT_TRUE(value);
        auto number = read_integer<std::int8_t>(*value, Positions::Omit);
        if (c.error.empty()) {
            EXPECT_TRUE(number) << c.text;
            continue;
        }
        ASSERT_FALSE(number) << c.text;
        EXPECT_EQ(number.error().message, c.error) << c.text;
    }
    // The largest u64 must come through without passing a signed type. Read as an i64 it has to be
    // refused, not wrapped to -1.
    auto big = read_integer<std::uint64_t>(Value(std::numeric_limits<std::uint64_t>::max()));
    ASSERT_TRUE(big);
    EXPECT_EQ(*big, std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(read_integer<std::int64_t>(Value(std::numeric_limits<std::uint64_t>::max())));
    EXPECT_EQ(read_integer<std::int64_t>(Value(-5)).value(), -5);
}

TEST(JsonRecord, Expectations)
{
    std::string_view none[] = { "a" };
    std::string_view two[] = { "still", "video" };
    // The wording follows the number of names: one stands alone, two are joined by "or", the five
    // request fields above follow "one of", and an empty list has a phrase of its own.
    EXPECT_EQ(unknown_field("x", none), "unknown field `x`, expected `a`");
    EXPECT_EQ(unknown_variant("photo", two), "unknown variant `photo`, expected `still` or `video`");
    EXPECT_EQ(unknown_field("x", {}), "unknown field `x`, there are no fields");
    EXPECT_EQ(describe(Value(-0.0)), "floating point `-0.0`");
    EXPECT_EQ(describe(Value(Object {})), "map");
}

}
