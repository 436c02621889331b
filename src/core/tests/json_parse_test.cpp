/*
 * Pins down the JSON reader: which kind a number becomes, how strings are decoded, what malformed
 * input reports, and how the options change nesting and duplicate handling. The tests pass text to
 * parse and establish success or failure before they look inside the value or the error. Positions
 * run through all of this, since error messages and parsed values both carry a line and a column.
 */
#include "core/json/parse.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

using namespace velmox_core::json;

namespace {

TEST(JsonParse, NumberKinds)
{
    struct Case {
        std::string_view text;
        Value expected;
    };
    // The spelling decides the kind. Whole numbers without a sign are unsigned and negative ones
    // signed, while a point or an exponent makes a float even when the value is whole, as in 1e0.
    // Integers outside the 64-bit ranges also turn into floats.
    Case const cases[] = {
        { "0", Value(0u) },
        { "1", Value(1u) },
        { "-1", Value(-1) },
        { "1.0", Value(1.0) },
        { "1e0", Value(1.0) },
        { "1E+2", Value(100.0) },
        { "-0.5e-1", Value(-0.05) },
        { "18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max()) },
        // One past the unsigned range is still a number, as a float.
        { "18446744073709551616", Value(18446744073709551616.0) },
        { "-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min()) },
        { "-9223372036854775809", Value(-9223372036854775809.0) },
        // Too small for a double reads as zero rather than failing.
        { "1e-400", Value(0.0) },
    };
    for (auto const& c : cases) {
        auto value = parse(c.text);
        ASSERT_TRUE(value) << c.text << ": " << value.error().message;
        EXPECT_EQ(*value, c.expected) << c.text;
        // Compared separately, so that a 1.0 read in place of 1 cannot pass, however equality
        // treats mixed kinds.
        EXPECT_EQ(value->kind(), c.expected.kind()) << c.text;
    }
}

TEST(JsonParse, NegativeZeroIsAFloatWithItsSign)
{
    // The integer kinds have no negative zero, so even -0 has to become a float to keep its sign.
    for (auto text : { "-0", "-0.0", "-1e-400" }) {
        auto value = parse(text);
        ASSERT_TRUE(value) << text;
        ASSERT_EQ(value->kind(), Kind::Float) << text;
        // signbit is needed because -0.0 == 0.0 is true, so a plain comparison would miss a lost
        // sign.
        EXPECT_TRUE(std::signbit(*value->as_float())) << text;
    }
}

TEST(JsonParse, WhiteSpaceAroundTheValue)
{
    auto value = parse(" \t\r\n{\"a\": [true, false, null, \"x\"]}\n");
    ASSERT_TRUE(value) << value.error().message;
    auto const* object = value->as_object();
    ASSERT_TRUE(object);
    EXPECT_EQ(*object->find("a"), Value(Array { true, false, nullptr, "x" }));
}

TEST(JsonParse, Errors)
{
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    Case const cases[] = {
        { "", "EOF while parsing a value at line 1 column 0" },
        { "   ", "EOF while parsing a value at line 1 column 3" },
        { "x", "expected value at line 1 column 1" },
        { "{} x", "trailing characters at line 1 column 4" },
        { "1 2", "trailing characters at line 1 column 3" },
        { "{}\n\n}", "trailing characters at line 3 column 1" },
        { "[1,]", "trailing comma at line 1 column 4" },
        { "{\"a\":1,}", "trailing comma at line 1 column 8" },
        { "[1 2]", "expected `,` or `]` at line 1 column 4" },
        { "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8" },
        { "{\"a\" 1}", "expected `:` at line 1 column 6" },
        { "{1:2}", "key must be a string at line 1 column 2" },
        { "[", "EOF while parsing a list at line 1 column 1" },
        { "{\"a\":1", "EOF while parsing an object at line 1 column 6" },
        { "\"abc", "EOF while parsing a string at line 1 column 4" },
        { "tru", "EOF while parsing a value at line 1 column 3" },
        { "trux", "expected ident at line 1 column 4" },
        { "01", "invalid number at line 1 column 2" },
        { "1.", "EOF while parsing a value at line 1 column 2" },
        { "1.x", "invalid number at line 1 column 3" },
        { "-", "EOF while parsing a value at line 1 column 1" },
        { "+1", "expected value at line 1 column 1" },
        { "1e400", "number out of range at line 1 column 5" },
        { "-1e400", "number out of range at line 1 column 6" },
        { "\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3" },
        { "\"\\x\"", "invalid escape at line 1 column 3" },
        { "\"\\u12g4\"", "invalid escape at line 1 column 6" },
        { "\"\\ud83d\"", "lone leading surrogate in hex escape at line 1 column 7" },
        { "\"\\ude00\"", "invalid unicode code point at line 1 column 7" },
        { "\"\xff\"", "invalid unicode code point at line 1 column 2" },
        // An overlong encoding of "/" and an encoded surrogate are not UTF-8.
        { "\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2" },
        { "\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 4" },
        { "[\n  1,\n  x]", "expected value at line 3 column 3" },
    };
    for (auto const& c : cases) {
        auto value = parse(c.text);
        ASSERT_FALSE(value) << c.text;
        EXPECT_EQ(value.error().message, c.error) << c.text;
    }
}

TEST(JsonParse, StringEscapesAndUtf8)
{
    // The raw literal leaves the escapes for the parser to decode. The surrogate pair combines to
    // 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8, while the escaped and the
    // directly written é must give the same two bytes.
    auto value = parse(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00 é")");
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(*value->as_string(), "\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80 \xc3\xa9");
}

TEST(JsonParse, NestingLimit)
{
    // Wraps inner in depth opening and closing characters, so with an empty inner the depth equals
    // the number of brackets on either side.
    auto nested = [](std::size_t depth, char open, std::string_view inner, char close) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += open;
        text += inner;
        for (std::size_t i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    // The default allows 127 levels, and the error points at the bracket that opens the 128th.
    EXPECT_TRUE(parse(nested(127, '[', "", ']')));
    auto too_deep = parse(nested(128, '[', "", ']'));
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded at line 1 column 128");

    // Objects count towards the same limit as arrays: 128 of them fail by default and pass once
    // max_depth is 128, so the option gives the deepest level still accepted.
    std::string objects;
    for (int i = 0; i < 128; ++i)
        objects += "{\"a\":";
    objects += "1";
    objects.append(128, '}');
    EXPECT_FALSE(parse(objects));
    EXPECT_TRUE(parse(objects, { .max_depth = 128 }));
    EXPECT_FALSE(parse("[[1]]", { .max_depth = 1 }));
    // Far past the limit: the reader stops at the limit rather than recursing on.
    EXPECT_FALSE(parse(std::string(1'000'000, '[')));
}

TEST(JsonParse, DuplicateMembers)
{
    std::string_view text = R"({"a":1,"b":0,"a":2})";

    // By default the last value wins but the member stays where its name first appeared: a holds 2
    // and still comes before b.
    auto replaced = parse(text);
    ASSERT_TRUE(replaced);
    auto const* object = replaced->as_object();
    ASSERT_EQ(object->size(), 2u);
    EXPECT_EQ(object->begin()->name, "a");
    EXPECT_EQ(*object->find("a"), Value(2u));

    auto kept = parse(text, { .duplicates = Duplicates::Keep });
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->as_object()->size(), 3u);

    // Column 16 is the closing quote of the second "a", so the repeat is refused before its value
    // is read.
    auto refused = parse(text, { .duplicates = Duplicates::Refuse });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "duplicate field `a` at line 1 column 16");

    // Large objects find repeats through an index rather than a scan.
    std::string large = "{";
    // Each member leaves a trailing comma, so the two repeats can be appended directly. They hit
    // an early member and the last one, and replacing them must leave the count at 40.
    for (int i = 0; i < 40; ++i)
        large += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    large += "\"m3\":99,\"m39\":100}";
    auto large_replaced = parse(large);
    ASSERT_TRUE(large_replaced);
    EXPECT_EQ(large_replaced->as_object()->size(), 40u);
    EXPECT_EQ(*large_replaced->as_object()->find("m3"), Value(99u));
    EXPECT_EQ(*large_replaced->as_object()->find("m39"), Value(100u));
    auto large_refused = parse(large, { .duplicates = Duplicates::Refuse });
    ASSERT_FALSE(large_refused);
    // Only the start of the message is compared, as the column depends on the length of the
    // generated text. m3 is named because it is the first repeat met.
    EXPECT_TRUE(large_refused.error().message.starts_with("duplicate field `m3` at line 1 column ")) << large_refused.error().message;
}

TEST(JsonParse, PositionsOfValues)
{
    auto value = parse("{\n  \"a\": [1, \"xy\"]\n}");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->position(), (Position { 3, 1 }));
    auto const& member = *value->as_object()->begin();
    EXPECT_EQ(member.name_position, (Position { 2, 5 }));
    EXPECT_EQ(member.value.position(), (Position { 2, 16 }));
    EXPECT_EQ((*member.value.as_array())[1].position(), (Position { 2, 15 }));
}

}
