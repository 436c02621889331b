/*
 * Checks the JSON text made from doubles, strings, integers and whole values, by exact comparison
 * and by parsing it back. write_double and write_string append one scalar to a string, to_string
 * renders a value with a chosen layout and member order, and Writer puts out an object member by
 * member. What is written has to read back as the same kind and value, except that a double which
 * is not finite becomes null.
 */
#include "core/json/parse.hpp"
#include "core/json/write.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>

using namespace velmox_core::json;

namespace {

std::string written(double number, ExponentSign sign = ExponentSign::Bare)
{
    std::string out;
    write_double(out, number, sign);
    return out;
}

TEST(JsonWrite, Doubles)
{
    struct Case {
        double number;
        std::string_view bare;
        std::string_view explicit_sign;
    };
    // Nonzero rows from 1e-5 to just below 1e16 expect plain notation, the others an exponent:
    // 0.00001 stays plain, 0.000001 becomes 1e-6. The explicit sign changes positive exponents
    // alone. The literal 9007199254740993.0 is 2^53 + 1, which no double can hold, so it is
    // already 9007199254740992 before it is written.
    Case const cases[] = {
        { 1.0, "1.0", "1.0" },
        { 3.0, "3.0", "3.0" },
        { 0.25, "0.25", "0.25" },
        { 0.1, "0.1", "0.1" },
        { -2.5, "-2.5", "-2.5" },
        { 123456.789, "123456.789", "123456.789" },
        { 0.00001, "0.00001", "0.00001" },
        { 0.000012, "0.000012", "0.000012" },
        { 0.000001, "1e-6", "1e-6" },
        { 1.5e-7, "1.5e-7", "1.5e-7" },
        { 1e-7, "1e-7", "1e-7" },
        { 1e15, "1000000000000000.0", "1000000000000000.0" },
        { 9007199254740993.0, "9007199254740992.0", "9007199254740992.0" },
        { 1e16, "1e16", "1e+16" },
        { 1.2345678901234567e16, "1.2345678901234568e16", "1.2345678901234568e+16" },
        { 0.0, "0.0", "0.0" },
        { -0.0, "-0.0", "-0.0" },
        { 5e-324, "5e-324", "5e-324" },
        { std::numeric_limits<double>::max(), "1.7976931348623157e308", "1.7976931348623157e+308" },
        { std::numeric_limits<double>::infinity(), "null", "null" },
        { -std::numeric_limits<double>::infinity(), "null", "null" },
        { std::numeric_limits<double>::quiet_NaN(), "null", "null" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(written(c.number), c.bare);
        EXPECT_EQ(written(c.number, ExponentSign::Explicit), c.explicit_sign);
    }
}

// Significant digits of a number text: the mantissa's digits without leading zeros.
std::size_t significant_digits(std::string_view text)
{
    // The exponent is cut off first, or its digits would be counted: 1.5e-7 has two significant
    // digits, not three.
    auto mantissa = text.substr(0, text.find_first_of("eE"));
    std::string digits;
    for (char c : mantissa) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    auto first = digits.find_first_not_of('0');
    if (first == std::string::npos)
        return 1;
    digits.erase(0, first);
    // Zeros that only pad a whole number ("1000.0") are not digits of the shortest form.
    auto last = digits.find_last_not_of('0');
    // The first digit is nonzero by now, so the search above finds one. For 0.0250 the digits
    // 00250 become 250, the last nonzero one is at index 1, and the count is 2.
    return last + 1;
}

TEST(JsonWrite, RandomDoublesReadBackWithTheShortestDigits)
{
    std::mt19937_64 random(20261216);
    for (int i = 0; i < 20000; ++i) {
        // Random bit patterns reach the whole range of exponents. About one in 2048 is an infinity
        // or NaN, which would be written as null, so those are skipped.
        auto number = std::bit_cast<double>(random());
        if (!std::isfinite(number))
            continue;
        auto text = written(number);
        auto value = parse(text);
        ASSERT_TRUE(value) << text;
        ASSERT_EQ(value->kind(), Kind::Float) << text;
        // Comparing bits demands the exact double and tells -0.0 from 0.0, which == would not.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*value->as_float()), std::bit_cast<std::uint64_t>(number)) << text;

        char shortest[64];
        // Without a precision, to_chars gives the shortest text that reads back to the same
        // double. It writes no terminating zero, so the view is built from both ends.
        auto end = std::to_chars(shortest, shortest + sizeof shortest, number).ptr;
        EXPECT_LE(significant_digits(text), significant_digits(std::string_view(shortest, end))) << text;
    }
}

TEST(JsonWrite, Strings)
{
    struct Case {
        std::string_view text;
        std::string_view json;
    };
    Case const cases[] = {
        { "a\n\"b", R"("a\n\"b")" },
        { "\x1f", R"("\u001f")" },
        { std::string_view("\x00\x01\x1b", 3), R"("\u0000\u0001\u001b")" },
        { "\b\t\n\f\r\\", R"("\b\t\n\f\r\\")" },
        { "é/\x7f", "\"é/\x7f\"" },
        { "", R"("")" },
    };
    for (auto const& c : cases) {
        std::string out;
        write_string(out, c.text);
        EXPECT_EQ(out, c.json);
    }
}

TEST(JsonWrite, Integers)
{
    EXPECT_EQ(to_string(Value(0u)), "0");
    EXPECT_EQ(to_string(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(to_string(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(to_string(Value(-7)), "-7");
    // The 7 passed in is a signed int, yet it is held as Unsigned: the sign of the value decides,
    // not its C++ type.
    EXPECT_EQ(Value(7).kind(), Kind::Unsigned);
}

TEST(JsonWrite, MemberOrder)
{
    Object object;
    for (auto name : { "phase", "current", "available", "error", "automaticallyDownloads", "eTag", "é", "ab", "a" })
        object.insert_or_assign(name, 1);
    EXPECT_EQ(to_string(object), R"({"phase":1,"current":1,"available":1,"error":1,"automaticallyDownloads":1,"eTag":1,"é":1,"ab":1,"a":1})");
    // Names are ordered by their bytes: T is 0x54 and r is 0x72, so eTag precedes error, and é
    // starts with 0xc3 and comes last.
    EXPECT_EQ(to_string(object, { .member_order = MemberOrder::ByName }),
        R"({"a":1,"ab":1,"automaticallyDownloads":1,"available":1,"current":1,"eTag":1,"error":1,"phase":1,"é":1})");
}

TEST(JsonWrite, Pretty)
{
    Value value = Object {
        { "a", 1 },
        { "b", Array { 1.5, Object {} } },
        { "c", Object { { "d", nullptr } } },
        { "e", Array {} },
    };
    EXPECT_EQ(to_string(value, { .layout = Layout::Pretty }),
        "{\n"
        "  \"a\": 1,\n"
        "  \"b\": [\n"
        "    1.5,\n"
        "    {}\n"
        "  ],\n"
        "  \"c\": {\n"
        "    \"d\": null\n"
        "  },\n"
        "  \"e\": []\n"
        "}");
    EXPECT_EQ(to_string(Object {}, { .layout = Layout::Pretty }), "{}");
    EXPECT_EQ(to_string(value), R"({"a":1,"b":[1.5,{}],"c":{"d":null},"e":[]})");
}

TEST(JsonWrite, RecordWriterWritesEveryMemberInDeclaredOrder)
{
    std::string out;
    Writer writer(out);
    writer.begin_object();
    writer.member("kind", "video");
    writer.member("duration_seconds", 5.0);
    writer.member("fps", std::uint32_t(30));
    // An empty optional is still written, as null, so the object has the same members whether or
    // not the value is set.
    writer.member("width", std::optional<std::uint32_t>());
    writer.member("error", std::optional<std::string>("x"));
    writer.member("cuts", std::vector<double> { 0.5, std::numeric_limits<double>::infinity() });
    writer.member("offset", std::int64_t(-3));
    writer.member("on", false);
    writer.end_object();
    EXPECT_EQ(out, R"({"kind":"video","duration_seconds":5.0,"fps":30,"width":null,"error":"x","cuts":[0.5,null],"offset":-3,"on":false})");
}

TEST(JsonWrite, WrittenValuesReadBackEqual)
{
    // The integers are the two outer limits, one above the signed range and one below the unsigned
    // range. The 1.0 must keep its fraction in the text, or it would be read back as an integer.
    Value value = Object {
        { "u", std::numeric_limits<std::uint64_t>::max() },
        { "s", std::numeric_limits<std::int64_t>::min() },
        { "f", 1.0 },
        { "z", -0.0 },
        { "t", "line\nquote\"é\x01" },
        { "l", Array { true, false, nullptr, Array {}, Object {} } },
    };
    for (auto layout : { Layout::Compact, Layout::Pretty }) {
        auto text = to_string(value, { .layout = layout });
        auto back = parse(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, value) << text;
    }
    // A non-finite double cannot be held at all.
    EXPECT_TRUE(Value(std::numeric_limits<double>::quiet_NaN()).is_null());
}

}
