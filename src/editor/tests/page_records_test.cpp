/*
 * Checks the exact JSON text that the editor's records turn into on their way to the page. Two
 * routes are compared: writers that append text straight to a string and keep the record's member
 * order, and builders that make a json::Value, whose text has its members sorted by name. Both
 * write an absent optional as null instead of leaving the member out. The expected strings are
 * compared whole, so a change of member order, number format or escaping fails here.
 */
#include "editor/json/json.hpp"
#include "editor/json/page_records.hpp"

#include <gtest/gtest.h>

using namespace velmox_editor;
using protocol::UpdatePhase;
namespace domain = velmox_core::library::domain;

namespace {

// The writers append to a string they are handed, so this gives them an empty one and returns what
// they added.
template<typename Write>
std::string written(Write write)
{
    std::string out;
    write(out);
    return out;
}

TEST(PageRecords, UpdateStateWrittenInRecordOrderAndAsValue)
{
    // An idle state without an available build or an error: both members still appear, as null.
    protocol::UpdateState idle { .current = { "1.4.0", "140" }, .phase = UpdatePhase::Idle };
    EXPECT_EQ(written([&](auto& out) { json::write_update_state(out, idle); }),
        R"({"current":{"version":"1.4.0","build":"140"},"available":null,"phase":"idle","automaticallyDownloads":false,"error":null})");
    // The same state as above through the Value route: "automaticallyDownloads" comes first and
    // "build" stands before "version", because members are sorted at each level.
    EXPECT_EQ(json::value_to_string(json::update_state_to_value(idle)),
        R"({"automaticallyDownloads":false,"available":null,"current":{"build":"140","version":"1.4.0"},"error":null,"phase":"idle"})");

    protocol::UpdateState failed {
        .current = { "1.4.0", "140" },
        .available = protocol::ApplicationBuild { "1.5.0", "150" },
        .phase = UpdatePhase::Error,
        .automatically_downloads = true,
        .error = "Feed \"x\" unreachable",
    };
    // The quotes inside the error text have to come out escaped, or the JSON string would end
    // early.
    EXPECT_EQ(written([&](auto& out) { json::write_update_state(out, failed); }),
        R"({"current":{"version":"1.4.0","build":"140"},"available":{"version":"1.5.0","build":"150"},"phase":"error","automaticallyDownloads":true,"error":"Feed \"x\" unreachable"})");
}

TEST(PageRecords, UpdatePhaseNames)
{
    // Listed by the numeric value of UpdatePhase, from 0 for "unavailable" to 7 for "error".
    // Reordering the enum without this list breaks the test.
    std::string_view const names[] = { "unavailable", "idle", "checking", "current", "available", "downloading", "ready", "error" };
    for (std::uint8_t code = 0; code < std::size(names); ++code) {
        auto phase = static_cast<UpdatePhase>(code);
        EXPECT_EQ(written([&](auto& out) { json::write_update_phase(out, phase); }), "\"" + std::string(names[code]) + "\"");
        EXPECT_EQ(json::update_phase_to_value(phase), json::Value(names[code]));
    }
}

TEST(PageRecords, S3Listings)
{
    // The second bucket has neither region nor creation time, which shows both optionals as null.
    session::s3::S3Bucket const buckets[] = { { "shots", "eu-west-1", "2024-05-01T10:00:00Z" }, { "bare", std::nullopt, std::nullopt } };
    EXPECT_EQ(written([&](auto& out) { json::write_s3_buckets(out, buckets); }),
        R"([{"name":"shots","region":"eu-west-1","createdAt":"2024-05-01T10:00:00Z"},{"name":"bare","region":null,"createdAt":null}])");
    EXPECT_EQ(written([&](auto& out) { json::write_s3_buckets(out, {}); }), "[]");

    // The size is the largest 64-bit value, 2^64 - 1, which a detour through a signed integer or a
    // double would change. The etag carries its own quotes, which are escaped and not stripped.
    session::s3::S3ImageObject const objects[] = {
        { .key = "a/b.png", .name = "b.png", .last_modified = "2024-05-01", .etag = "\"e1\"", .size = 18446744073709551615u },
        { .key = "empty.png", .name = "empty.png" },
    };
    EXPECT_EQ(written([&](auto& out) { json::write_s3_objects(out, objects); }),
        R"([{"key":"a/b.png","name":"b.png","size":18446744073709551615,"lastModified":"2024-05-01","eTag":"\"e1\""},)"
        R"({"key":"empty.png","name":"empty.png","size":0,"lastModified":null,"eTag":null}])");
}

TEST(PageRecords, ValueBuilders)
{
    EXPECT_EQ(json::value_to_string(json::search_index_status_to_value({})), R"({"applications":[],"indexed":0,"pending":0,"tags":[]})");
    // Sorting applies to member names, not to list contents: the tags stay "b", "a" as given.
    EXPECT_EQ(json::value_to_string(json::search_index_status_to_value({ 3, 1, { "Safari", "Finder" }, { "b", "a" } })),
        R"({"applications":["Safari","Finder"],"indexed":3,"pending":1,"tags":["b","a"]})");

    EXPECT_EQ(json::value_to_string(json::retention_to_value({})), R"({"maxAgeDays":null,"maxBytes":null,"maxEntries":null})");
    // The builder passes values through without checking them, so an age of -1 stays -1.
    EXPECT_EQ(json::value_to_string(json::retention_to_value({ .max_entries = 5, .max_age_days = -1, .max_bytes = 1024 })), R"({"maxAgeDays":-1,"maxBytes":1024,"maxEntries":5})");

    domain::CaptureProvenance s3 { domain::CaptureProvenance::S3 { "bucket", "k/x.png", "us-east-1", std::nullopt, "etag" } };
    EXPECT_EQ(json::value_to_string(json::capture_source_to_value(s3)),
        R"({"provenance":{"bucket":"bucket","eTag":"etag","key":"k/x.png","region":"us-east-1","versionId":null},"provider":"s3"})");
    // Nanosecond times past 2^53 keep every digit.
    domain::CaptureProvenance file { domain::CaptureProvenance::ScreenshotDirectory { { "/home/u/Desktop/Shot.png", 1718000000123456789, 2048 } } };
    // Doubles of this size lie 256 apart, so the final digits survive only if the time stays an
    // integer all the way.
    EXPECT_EQ(json::value_to_string(json::capture_source_to_value(file)),
        R"({"provenance":{"bytes":2048,"modifiedNs":1718000000123456789,"path":"/home/u/Desktop/Shot.png"},"provider":"screenshotDirectory"})");

    EXPECT_EQ(json::value_to_string(json::string_map_to_value({ { "undo", "\xe2\x8c\x98Z" }, { "Save", "\xe2\x8c\x98S" } })),
        "{\"Save\":\"\xe2\x8c\x98S\",\"undo\":\"\xe2\x8c\x98Z\"}");
    std::vector<std::string> const fonts = { "Inter", "DejaVu Sans" };
    EXPECT_EQ(json::value_to_string(json::strings_to_array(fonts)), R"(["Inter","DejaVu Sans"])");
    // Numbers keep their kind: the integer -2 gets no fraction, while 1.5 stays a double.
    std::vector<json::Value> const entries = { json::Value(nullptr), json::Value(1.5), json::Value(-2) };
    EXPECT_EQ(json::value_to_string(json::values_to_array(entries)), R"([null,1.5,-2])");
}

// The member writers add commas themselves; the caller writes the braces, as the host
// does for the search index status argument.
TEST(PageRecords, MemberAndListWriters)
{
    std::vector<std::string> const applications = { "Safari" };
    std::string out = "{";
    // One MemberWriter serves all five members, since it has to know whether one was written
    // before: the first gets no comma, the next four do.
    json::MemberWriter object { out };
    json::write_u64_member(object, "indexed", 2);
    json::write_u64_member(object, "pending", 0);
    json::write_string_list_member(object, "applications", applications);
    json::write_string_list_member(object, "tags", {});
    // A double this large is written with an exponent, as 1e+16, which is still a valid JSON
    // number.
    json::write_value_member(object, "extra", json::Value(1e16));
    out += "}";
    EXPECT_EQ(out, R"({"indexed":2,"pending":0,"applications":["Safari"],"tags":[],"extra":1e+16})");

    std::string numbers;
    json::write_number(numbers, json::Value(0.1));
    numbers += ' ';
    // Negative zero keeps both its sign and its fraction, so it reads back as the same double.
    json::write_number(numbers, json::Value(-0.0));
    numbers += ' ';
    json::write_number(numbers, json::Value(std::uint64_t(18446744073709551615u)));
    EXPECT_EQ(numbers, "0.1 -0.0 18446744073709551615");
}

}
