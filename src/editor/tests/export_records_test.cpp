/*
 * Checks that the single records inside a stored export request are read strictly and written back
 * in one fixed form. Each case sends a JSON text through parser, decoder and writer and compares
 * the result with the exact text expected. Refused texts stop at the parser or decoder, and their
 * full error is compared, position included. Decoders and writers of different record types are
 * wrapped into one function type, so a single table can mix them.
 */
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "editor/json/json.hpp"
#include "editor/protocol/export_records.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace json = velmox_core::json;
using namespace velmox_editor::protocol;

namespace {

// Decodes a record from stored text and writes it again.
template<typename Decode, typename Write>
std::function<velmox::Result<std::string>(std::string_view)> round(Decode decode, Write write)
{
    // Both functions are captured by value because the returned function outlives this call. TRY
    // leaves it early with the error of the step that failed.
    return [decode, write](std::string_view text) -> velmox::Result<std::string> {
        // Repeated members are kept in the parsed value so that the decoder sees them and can
        // refuse them; the duplicate `start` case depends on this.
        auto value = TRY(json::parse(text, { .duplicates = json::Duplicates::Keep }));
        auto record = TRY(decode(value, json::Positions::Report));
        std::string out;
        json::Writer writer(out, velmox_editor::json::protocol_write_options(json::MemberOrder::AsStored));
        write(writer, record);
        return out;
    };
}

// Defaults are written out, whole numbers gain their fraction, and unknown members are gone.
TEST(ExportRecords, StoredFormsAreWrittenInFull)
{
    struct Case {
        std::function<velmox::Result<std::string>(std::string_view)> round;
        std::string_view text;
        std::string_view written;
    };
    // The writer sets the member order: a trim stored with end before start comes back as start,
    // end. Integer members such as fps get no fraction, and 1e16 is written as 1e+16. Decoding
    // does not judge values: a clip ending before it starts passes, and "Spotlight" keeps its
    // capital.
    Case const cases[] = {
        { round(decode_compression, write_compression), "{}", R"({"level":0})" },
        { round(decode_compression, write_compression), R"({"level":255})", R"({"level":255})" },
        { round(decode_trim, write_trim), R"({"end":12.5,"start":0,"note":"x"})", R"({"start":0.0,"end":12.5})" },
        { round(decode_filters, write_filters), R"({"speed":1,"grayscale":false,"brightness":0,"contrast":1,"saturation":1})",
            R"({"speed":1.0,"grayscale":false,"brightness":0.0,"contrast":1.0,"saturation":1.0})" },
        { round(decode_gif, write_gif), R"({"fps":0,"width":800})", R"({"fps":0,"width":800})" },
        { round(decode_cursor, write_cursor), R"({"follow":"off"})", R"({"follow":"off","sprite":"","beacon":"","beaconMs":0.0})" },
        { round(decode_cursor, write_cursor), R"({"follow":"Spotlight","beaconMs":400})", R"({"follow":"Spotlight","sprite":"","beacon":"","beaconMs":400.0})" },
        { round(decode_clip, write_clip), R"({"t0":1,"t1":0.1,"png":""})", R"({"t0":1.0,"t1":0.1,"png":""})" },
        { round(decode_ken_burns, write_ken_burns), R"({"target":{"x":0.25,"y":0.25,"w":0.5,"h":0.5},"speed":1,"acceleration":0})",
            R"({"target":{"x":0.25,"y":0.25,"w":0.5,"h":0.5},"speed":1.0,"acceleration":0.0})" },
        { round(decode_crash_zoom, write_crash_zoom), R"({"crops":[],"speed":1,"crash":1e-7,"shake":1e16})", R"({"crops":[],"speed":1.0,"crash":1e-7,"shake":1e+16})" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.text);
        auto written = row.round(row.text);
        // The result must be checked before it is dereferenced below, and the error text explains
        // a failure.
        ASSERT_TRUE(written) << written.error().full();
        EXPECT_EQ(*written, row.written);
    }
}

TEST(ExportRecords, StoredRecordsRefuseWhatTheSchemaRefuses)
{
    struct Case {
        std::function<velmox::Result<std::string>(std::string_view)> round;
        std::string_view text;
        std::string_view error;
    };
    // Columns count from 1 and name the last character read. In {"level":-1} the number ends at
    // column 11; the second "start" key closes at column 18. A missing field is only known at the
    // closing brace, hence column 64 for `h`.
    Case const cases[] = {
        { round(decode_compression, write_compression), R"({"level":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 11" },
        { round(decode_compression, write_compression), R"({"level":null})", "invalid type: null, expected u8 at line 1 column 13" },
        { round(decode_gif, write_gif), R"({"fps":15.0,"width":1})", "invalid type: floating point `15.0`, expected u32 at line 1 column 11" },
        { round(decode_cursor, write_cursor), R"({"follow":"off","beaconMs":null})", "invalid type: null, expected f64 at line 1 column 31" },
        { round(decode_trim, write_trim), R"({"start":0,"start":1,"end":2})", "duplicate field `start` at line 1 column 18" },
        { round(decode_trim, write_trim), R"([0,1])", "invalid type: sequence, expected struct TrimJson at line 1 column 5" },
        { round(decode_effect, write_effect), R"({"t0":0,"t1":1,"png":"","effect":"spiralGrow","x":0,"y":0,"w":1})", "missing field `h` at line 1 column 64" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.text);
        auto written = row.round(row.text);
        ASSERT_FALSE(written);
        // The whole text is compared, so a changed wording or a shifted position fails the test.
        EXPECT_EQ(written.error().full(), row.error);
    }
}

}
