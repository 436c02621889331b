/*
 * Checks parse_pointer_track, which turns the JSON text of a pointer recording into a Track of a
 * version and events with time, position and kind. The reader is lenient about form, such as
 * member order, unknown members and white space, but strict about types, duplicates, missing
 * members and depth. Errors are compared by the start of their text, because the position comes
 * after it. A last test writes tracks with to_json and reads them back.
 */
#include "editor/export/pointer_track.hpp"

#include <gtest/gtest.h>

using namespace velmox_editor::export_;

namespace {

// Texts in the recorder's own form, and forms it does not write but the reader takes.
TEST(PointerTrack, ReadsTheRecordersTrack)
{
    struct Case {
        std::string_view text;
        Track track;
    };
    // A missing "v" reads as version 1, while another number is kept without being refused.
    Case const cases[] = {
        { R"({"v":1,"events":[]})", { 1, {} } },
        { R"({"events":[]})", { 1, {} } },
        { R"({"v":2,"events":[]})", { 2, {} } },
        { R"({"v":1,"events":[{"t":0.0,"x":10.0,"y":20.0,"k":"move"},{"t":0.25,"x":10.5,"y":20.0,"k":"down"},{"t":0.5,"x":10.5,"y":20.0,"k":"up"},{"t":1.5,"x":-40.0,"y":1e+16,"k":"scroll"}]})",
            { 1, { { 0, 10, 20, EventKind::Move }, { 0.25, 10.5, 20, EventKind::Down }, { 0.5, 10.5, 20, EventKind::Up }, { 1.5, -40, 1e16, EventKind::Scroll } } } },
        // Integers are doubles, members stand in any order, unknown ones are dropped
        // however deep, and white space may follow.
        { " {\"events\":[{\"k\":\"down\",\"y\":20,\"x\":10,\"t\":0,\"button\":{\"n\":[[[1]]]}}],\"display\":[\"main\"],\"v\":1}\n\n",
            { 1, { { 0, 10, 20, EventKind::Down } } } },
        // File order is kept, not time order.
        { R"({"events":[{"t":2,"x":0,"y":0,"k":"move"},{"t":1,"x":0,"y":0,"k":"move"}]})",
            { 1, { { 2, 0, 0, EventKind::Move }, { 1, 0, 0, EventKind::Move } } } },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.text);
        // The reader checks neither order nor range: times may run backwards and positions may be
        // negative or very large.
        auto track = parse_pointer_track(row.text);
        ASSERT_TRUE(track) << track.error().full();
        EXPECT_EQ(*track, row.track);
    }
}

TEST(PointerTrack, RefusesBrokenTracks)
{
    struct Case {
        std::string_view text;
        std::string_view error; // the reader's text before its position
    };
    // "v" has to be an unsigned 32-bit integer: -1, 1.0 and 4294967296, which is 2^32, are all
    // refused. It may be left out, but null does not count as left out. Kind names are
    // case-sensitive, so "Move" is unknown.
    Case const cases[] = {
        { "", "EOF while parsing a value" },
        { "[]", "invalid type: sequence, expected struct Track" },
        { R"({"v":1})", "missing field `events`" },
        { R"({"events":{}})", "invalid type: map, expected a sequence" },
        { R"({"events":[],"events":[]})", "duplicate field `events`" },
        { R"({"v":1,"v":1,"events":[]})", "duplicate field `v`" },
        { R"({"v":-1,"events":[]})", "invalid value: integer `-1`, expected u32" },
        { R"({"v":1.0,"events":[]})", "invalid type: floating point `1.0`, expected u32" },
        { R"({"v":4294967296,"events":[]})", "invalid value: integer `4294967296`, expected u32" },
        { R"({"v":null,"events":[]})", "invalid type: null, expected u32" },
        { R"({"events":[[0,0,0,"move"]]})", "invalid type: sequence, expected struct Event" },
        { R"({"events":[{"t":0,"y":0}]})", "missing field `x`" },
        { R"({"events":[{"t":0,"t":0,"x":0,"y":0,"k":"move"}]})", "duplicate field `t`" },
        { R"({"events":[{"t":"0","x":0,"y":0,"k":"move"}]})", "invalid type: string \"0\", expected f64" },
        { R"({"events":[{"t":0,"x":0,"y":1e400,"k":"move"}]})", "number out of range" },
        { R"({"events":[{"t":0,"x":0,"y":0,"k":"Move"}]})", "unknown variant `Move`, expected one of `move`, `down`, `up`, `scroll`" },
        { R"({"events":[{"t":0,"x":0,"y":0,"k":""}]})", "unknown variant ``" },
        { R"({"events":[{"t":0,"x":0,"y":0,"k":"click"}]})", "unknown variant `click`" },
        { R"({"events":[]}{"events":[]})", "trailing characters" },
        { R"({"events":[]} x)", "trailing characters" },
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.text);
        auto track = parse_pointer_track(row.text);
        ASSERT_FALSE(track);
        // Just the beginning is compared, so a row may also stop before the list of accepted
        // names, as the one for "click" does.
        EXPECT_TRUE(track.error().full().starts_with(row.error)) << track.error().full();
    }

    // 127 levels inside a dropped member read; one more is refused.
    auto nested = [](std::size_t depth) {
        // The outer object is a level of its own, so depth brackets make depth + 1 levels: 126
        // gives 127, which still reads, and 127 gives 128, which is refused.
        return R"({"events":[],"extra":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    EXPECT_TRUE(parse_pointer_track(nested(126)));
    auto deep = parse_pointer_track(nested(127));
    ASSERT_FALSE(deep);
    EXPECT_TRUE(deep.error().full().starts_with("recursion limit exceeded")) << deep.error().full();
}

// What the recorder writes reads back as the same track.
TEST(PointerTrack, ReadsBackWhatTheRecorderWrites)
{
    // The values are hard to print exactly: 0.30000000000000004 needs 17 significant digits, and
    // 1e16 and 1e-7 lie far apart in size. The first track is default-made and has no events.
    Track const tracks[] = {
        {},
        { 1, { { 0, 0, 0, EventKind::Move }, { 0.1, 1920.5, -12, EventKind::Down }, { 0.30000000000000004, 1e16, 1e-7, EventKind::Up }, { 59.999, -0.0, 3, EventKind::Scroll } } },
        { 7, { { 1.5, 2, 3, EventKind::Move } } },
    };
    for (auto const& track : tracks) {
        auto text = track.to_json();
        SCOPED_TRACE(text);
        auto read = parse_pointer_track(text);
        ASSERT_TRUE(read) << read.error().full();
        // Exact equality, without tolerance: a digit lost in writing or reading fails here.
        EXPECT_EQ(*read, track);
    }
}

}
