/*
 * Checks how the library query decoders turn JSON payloads into records, and the exact text of the
 * error when they refuse one. Each test is a table of rows: run parses a row's text, hands the
 * value to the decoder under test, and compares either the record or the full error message. A row
 * without a record is one that must be refused.
 */
#include "core/json/parse.hpp"
#include "editor/protocol/records.hpp"

#include <gtest/gtest.h>

namespace json = velmox_core::json;
using namespace velmox_editor::protocol;

namespace {

// Payload values reach the decoders parsed, so each row starts from text.
json::Value value_of(std::string_view text)
{
    auto value = json::parse(text);
    // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value. Text that does not parse marks the test as failed and goes on as a default
    // Value.
    EXPECT_TRUE(value) << value.error().full();
    return value ? std::move(*value) : json::Value();
}

template<typename T>
struct Case {
    std::string_view text;
    std::optional<T> record;
    // Compared only when record is empty; rows that should decode leave it blank.
    std::string_view error;
};

// T is named at each call because it cannot be deduced from an array that still has to convert to
// a span. A failed ASSERT leaves run, so the rows after it go unchecked.
template<typename T, typename Decode>
void run(std::span<Case<T> const> cases, Decode decode)
{
    for (auto const& row : cases) {
        SCOPED_TRACE(row.text);
        auto result = decode(value_of(row.text));
        if (row.record) {
            ASSERT_TRUE(result) << result.error().full();
            EXPECT_EQ(*result, *row.record);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().full(), row.error);
        }
    }
}

TEST(LibraryQueryRecords, CaptureSearchFilters)
{
    CaptureSearchFilters all;
    all.created_after = "2024-01-01";
    all.created_before = "";
    all.application = "Safari";
    all.window_title = "  ";
    all.tags = { "a", "a", "" };
    all.kind = "recording"; // the library's word is "video"; the search refuses it, not the decoder
    all.favorite = true;
    all.retention_protected = true;

    // An absent member, a null and an unknown name all give the default record, while a value of
    // the wrong type is refused, even a single bad element in tags.
    Case<CaptureSearchFilters> const cases[] = {
        { "{}", CaptureSearchFilters {}, "" },
        { R"({"favorite":false,"tags":[]})", CaptureSearchFilters {}, "" },
        { R"({"createdAfter":"2024-01-01","createdBefore":"","application":"Safari","windowTitle":"  ","tags":["a","a",""],"kind":"recording","favorite":true,"retentionProtected":true})", all, "" },
        { R"({"createdAfter":null})", CaptureSearchFilters {}, "" },
        { R"({"unknown":[1,{}]})", CaptureSearchFilters {}, "" },
        { R"({"favorite":null})", CaptureSearchFilters {}, "" },
        { R"({"favorite":"yes"})", std::nullopt, "invalid type: string \"yes\", expected a boolean" },
        { R"({"tags":["a",1]})", std::nullopt, "invalid type: integer `1`, expected a string" },
        { R"({"tags":"a"})", std::nullopt, "invalid type: string \"a\", expected a sequence" },
        { "[]", std::nullopt, "invalid type: sequence, expected struct CaptureSearchFilters" },
    };
    run<CaptureSearchFilters>(cases, decode_capture_search_filters);
}

TEST(LibraryQueryRecords, CaptureTagsUpdate)
{
    // Members are matched by name, so the second row may swap them. Both are required but may be
    // empty, and null does not pass for an empty list.
    Case<CaptureTagsUpdate> const cases[] = {
        { R"({"id":"c1","tags":["x","y"]})", CaptureTagsUpdate { "c1", { "x", "y" } }, "" },
        { R"({"tags":[],"id":""})", CaptureTagsUpdate { "", {} }, "" },
        { R"({"id":"c1"})", std::nullopt, "missing field `tags`" },
        { R"({"tags":[]})", std::nullopt, "missing field `id`" },
        { R"({"id":"c1","tags":null})", std::nullopt, "invalid type: null, expected a sequence" },
    };
    run<CaptureTagsUpdate>(cases, decode_capture_tags_update);
}

TEST(LibraryQueryRecords, CaptureFlagsUpdate)
{
    // With several members missing, the first in the order id, favorite, retentionProtected is
    // reported: {"id":"c1"} lacks both flags and names favorite.
    Case<CaptureFlagsUpdate> const cases[] = {
        { R"({"id":"c1","favorite":true,"retentionProtected":false})", CaptureFlagsUpdate { "c1", { true, false } }, "" },
        { R"({"id":"c1","favorite":false,"retentionProtected":false,"other":1})", CaptureFlagsUpdate { "c1", { false, false } }, "" },
        { R"({"id":"c1","favorite":true})", std::nullopt, "missing field `retentionProtected`" },
        { R"({"id":"c1"})", std::nullopt, "missing field `favorite`" },
        { R"({"id":"c1","favorite":null,"retentionProtected":true})", std::nullopt, "invalid type: null, expected a boolean" },
        // Without an identifier that is what is reported, whatever the flags hold.
        { R"({"favorite":"yes"})", std::nullopt, "missing field `id`" },
        { R"(["c1",true,false])", std::nullopt, "invalid type: sequence, expected struct CaptureFlagsUpdate" },
    };
    run<CaptureFlagsUpdate>(cases, decode_capture_flags_update);
}

TEST(LibraryQueryRecords, Retention)
{
    // maxAgeDays is signed and takes -1, while maxEntries is unsigned and refuses it. Members left
    // out stay empty, as null ones do. The last row is one above the largest signed 64-bit value.
    Case<Retention> const cases[] = {
        { R"({"maxEntries":null,"maxAgeDays":null,"maxBytes":null})", Retention {}, "" },
        { R"({"maxEntries":100,"maxAgeDays":0,"maxBytes":9007199254740991})", Retention { 100, 0, 9007199254740991 }, "" },
        { R"({"maxAgeDays":-1})", Retention { std::nullopt, -1, std::nullopt }, "" },
        // Past the schema's limits the fields still hold the whole width.
        { R"({"maxBytes":18446744073709551615,"maxAgeDays":-9223372036854775808})", Retention { std::nullopt, INT64_MIN, UINT64_MAX }, "" },
        { R"({"maxEntries":-1})", std::nullopt, "invalid value: integer `-1`, expected u64" },
        { R"({"maxEntries":1.5})", std::nullopt, "invalid type: floating point `1.5`, expected u64" },
        { R"({"maxAgeDays":9223372036854775808})", std::nullopt, "invalid value: integer `9223372036854775808`, expected i64" },
    };
    run<Retention>(cases, decode_retention);
}

}
