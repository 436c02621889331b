/*
 * Checks the argument text that the editor sends its page for pictures, pointer tracks, documents,
 * thumbnails and compression estimates. The expected text starts with an id, followed by the
 * payload or null, and for some events by an error or null. Tests compare it exactly and pass
 * samples to the protocol encoder, so wording and declaration are both held. The fixture gives
 * each test its own library in a temporary folder. Thumbnails take two steps, a request that
 * queues work and a finish that stores the result and words the answer.
 */
#include "editor/session/media/captures.hpp"
#include "editor/session/media/thumbnails.hpp"

#include "core/encode/still.hpp"
#include "core/library/library.hpp"
#include "core/tests/library_test_support.hpp"
#include "editor/json/json.hpp"
#include "editor/protocol/event.hpp"
#include "support/support.hpp"

#include <chrono>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <thread>

namespace velmox_editor::session::media {
namespace {

namespace fs = std::filesystem;
using velmox_core::library::Library;
using velmox_core::library::domain::Entry;
using velmox_core::library::test::exec;
using velmox_core::library::test::value_or_throw;
using Bytes = std::vector<std::uint8_t>;

// Encodes a real PNG, so the thumbnail worker has something to decode. Every byte of the pixel
// buffer is 200, as the tests never look at the content.
Bytes png(std::uint32_t width, std::uint32_t height)
{
    auto image = velmox_core::Image::blank(width, height);
    std::fill(image.pixels.begin(), image.pixels.end(), std::uint8_t { 200 });
    return value_or_throw(velmox_core::encode::encode_still(image, velmox_core::encode::StillFormat::Png));
}

// The page takes the arguments only when they match the event's declaration.
void expect_sendable(std::string_view event, std::string_view arguments)
{
    auto const encoded = protocol::encode_native_event(event, arguments);
    EXPECT_TRUE(encoded) << encoded.error().full();
}

// Adds quotes but escapes nothing, so it suits ids, base64 and plain messages. Text holding
// quotes, backslashes or line breaks must go through json::write_string instead.
std::string literal(std::string_view text)
{
    return fmt::format("\"{}\"", text);
}

class MediaTest : public ::testing::Test {
protected:
    // Declared before the library, so it is destroyed after it and the library's folder outlasts
    // the open library.
    velmox::test::TempDir folder;
    Library library = value_or_throw(Library::open(folder / "library"));

    // The 8 and 4 are passed whatever the picture's real size, even for the 960 by 480 one in the
    // thumbnail test.
    Entry add_still(Bytes const& bytes) { return value_or_throw(library.add(bytes, 8, 4)); }

    // A recording filed with its pointer track beside it; the movie's bytes are never decoded.
    Entry add_recording(std::optional<std::string> const& track)
    {
        auto const source = folder / "recording.mp4";
        velmox::test::write_file(source, "movie bytes");
        // Tests whether a track was given, not whether it has text: an empty string writes a
        // 0-byte file, and only nullopt writes none.
        if (track)
            velmox::test::write_file(folder / "recording.pointer.json", *track);
        return value_or_throw(library.add_file_with_metadata(source, true, 1920, 1080, {}));
    }
};

TEST_F(MediaTest, ImageSendsTheWholeFileAsAPngDataUrl)
{
    auto const bytes = png(8, 4);
    auto const still = add_still(bytes);
    EXPECT_EQ(image_arguments(library, still.id), fmt::format("{}, {}, null", literal(still.id), literal(encode_base64(bytes))));
    // The prefix takes 22 characters. The other four, iVBO, encode the first three bytes of the
    // PNG signature, 0x89, P and N.
    EXPECT_EQ(encode_base64(bytes).substr(0, 26), "data:image/png;base64,iVBO");

    // A 0-byte file is still sent, with nothing after the comma.
    expect_sendable("image", image_arguments(library, still.id));
    // Only the file is cut. The library's record stays, so the lookup still succeeds and the read
    // returns no bytes.
    fs::resize_file(library.dir / still.file, 0);
    EXPECT_EQ(image_arguments(library, still.id), fmt::format("{}, \"data:image/png;base64,\", null", literal(still.id)));
}

TEST_F(MediaTest, ImageErrorsNameWhatWentWrong)
{
    auto const still = add_still(png(8, 4));
    // The record outlives its file, which gives the third case a known id whose read fails.
    fs::remove(library.dir / still.file);
    auto const recording = add_recording(std::nullopt);
    // The movie is gone too: a recording is refused before anything is read.
    fs::remove(library.dir / recording.file);
    struct Case {
        std::string id;
        std::string error;
    };
    Case const cases[] = {
        { "no-such-capture", "capture is no longer in the library" },
        { recording.id, "capture is a recording, not a picture" },
        { still.id, fmt::format("could not read {}: No such file or directory", still.file) },
    };
    // Each failure keeps the three-part form, with null where the picture would be and the message
    // last. The read error names the file as the library records it, not by its full path.
    for (auto const& c : cases) {
        auto const arguments = image_arguments(library, c.id);
        EXPECT_EQ(arguments, fmt::format("{}, null, {}", literal(c.id), literal(c.error)));
        expect_sendable("image", arguments);
    }
}

TEST_F(MediaTest, PointerSendsTheStoredTrackVerbatimOrNull)
{
    // The line breaks and uneven spacing are deliberate: a track that was parsed and written out
    // again would lose them and fail the comparison.
    std::string const track = "{\"v\":1,\n  \"events\": [ {\"t\":0.5,\"x\":1,\"y\":2,\"k\":\"move\"} ]\n}\n";
    auto const recording = add_recording(track);
    auto const silent = add_recording(std::nullopt);
    auto const still = add_still(png(8, 4));
    std::string escaped;
    velmox_editor::json::write_string(escaped, track);
    auto const answer = pointer_answer(library, recording.id);
    EXPECT_EQ(answer.arguments, fmt::format("{}, {}", literal(recording.id), escaped));
    EXPECT_FALSE(answer.notice);
    // Looks in the escaped text, where the line break has become a backslash and an n, and each
    // quote has a backslash before it.
    EXPECT_NE(escaped.find("\\n  \\\"events\\\": [ "), std::string::npos) << "white space kept";
    expect_sendable("pointer", answer.arguments);
    expect_sendable("pointer", pointer_answer(library, still.id).arguments);
    // A recording without a track, a still and an unknown id all give null without a notice, which
    // sets them apart from a damaged track.
    for (auto const& id : { silent.id, still.id, std::string("no-such-capture") }) {
        EXPECT_EQ(pointer_answer(library, id).arguments, fmt::format("{}, null", literal(id)));
        EXPECT_FALSE(pointer_answer(library, id).notice);
    }
}

// A damaged track (a crash while it was written, another program's edit) is not handed to
// the page, and the user hears once why the cursor effects are off.
TEST_F(MediaTest, ADamagedPointerTrackIsWithheldWithANotice)
{
    // The three kinds of damage are an empty file, JSON cut off in the middle of an event, and
    // complete JSON whose time is a string. The last shows that parsing alone is not enough and
    // the fields are checked too.
    for (std::string const damaged : { "", "{\"v\":1,\"events\":[{\"t\":0.5,\"x\":1", "{\"v\":1,\"events\":[{\"t\":\"x\",\"x\":1,\"y\":2,\"k\":\"move\"}]}" }) {
        SCOPED_TRACE(damaged);
        auto const recording = add_recording(damaged);
        auto const answer = pointer_answer(library, recording.id);
        EXPECT_EQ(answer.arguments, fmt::format("{}, null", literal(recording.id)));
        EXPECT_EQ(answer.notice, "The pointer track of this recording is damaged, so cursor effects are off.");
    }
}

TEST_F(MediaTest, DocumentSendsTheStoredTextOrNull)
{
    auto const annotated = add_still(png(8, 4));
    auto const plain = add_still(png(8, 4));
    // Holds a non-ASCII letter and quotes that are already escaped. Their backslashes must be
    // escaped again in the argument, so the page gets back exactly the stored text.
    std::string const document = "{\"shapes\":[],\"note\":\"naïve \\\"quote\\\"\"}";
    value_or_throw(library.set_doc(annotated.id, document));
    std::string escaped;
    velmox_editor::json::write_string(escaped, document);
    EXPECT_EQ(document_arguments(library, annotated.id), fmt::format("{}, {}", literal(annotated.id), escaped));
    // A capture without a document and an id that does not exist look the same to the page.
    for (auto const& id : { plain.id, std::string("no-such-capture") })
        EXPECT_EQ(document_arguments(library, id), fmt::format("{}, null", literal(id)));
    expect_sendable("document", document_arguments(library, annotated.id));
}

// Drains the pool until one result has come, or gives up after a minute.
workers::ThumbnailJobResult next_result(workers::ThumbnailWorkers& pool)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // Only the first result is returned and others from the same drain are dropped, so a test
        // should have one job under way at a time.
        auto results = pool.drain();
        if (!results.empty())
            return std::move(results.front());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Marks the test failed without stopping it. The caller goes on with an empty result.
    ADD_FAILURE() << "no thumbnail came";
    return {};
}

TEST_F(MediaTest, AThumbnailIsMadeOnceThenSentFromTheLibrary)
{
    auto const still = add_still(png(960, 480));
    workers::ThumbnailWorkers pool;
    // The answer has two layers: the outer one says whether the request was accepted, the inner
    // one whether there is already something to send. A first request succeeds with the inner one
    // empty.
    auto const queued = request_thumbnail(library, pool, still.id);
    ASSERT_TRUE(queued) << queued.error().full();
    EXPECT_FALSE(*queued) << "nothing to send before the worker is done";

    // The worker only makes the picture. This call files it in the library, which is why the
    // record can be read back just below.
    auto const answer = finish_thumbnail(library, next_result(pool));
    ASSERT_TRUE(answer);
    auto const stored = value_or_throw(library.thumbnail(still.id));
    ASSERT_TRUE(stored);
    // The 960 by 480 source comes out at half size, 480 by 240, with its shape kept.
    EXPECT_EQ(stored->width, 480u);
    EXPECT_EQ(stored->height, 240u);
    auto const expected = fmt::format("{}, {}, null", literal(still.id),
        literal(encode_base64(velmox::test::read_file(library.dir / stored->file))));
    EXPECT_EQ(*answer, expected);
    expect_sendable("thumbnail", *answer);

    // Nothing is drained this time: the stored file answers at once, with the same text as the
    // first answer.
    auto const cached = request_thumbnail(library, pool, still.id);
    ASSERT_TRUE(cached) << cached.error().full();
    EXPECT_EQ(*cached, expected);
}

TEST_F(MediaTest, ThumbnailFailuresAreAnsweredAndDeletedCapturesForgotten)
{
    auto const still = add_still(png(8, 4));
    workers::ThumbnailWorkers pool;

    // An unknown id fails at the request itself, before any work is queued. The caller then words
    // the error for the page with thumbnail_error_arguments.
    auto const unknown = request_thumbnail(library, pool, "no-such-capture");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "capture no longer exists");
    EXPECT_EQ(thumbnail_error_arguments("no-such-capture", unknown.error().full()),
        "\"no-such-capture\", null, \"capture no longer exists\"");

    // The result is made by hand, so the failure path is tested without a worker having to fail.
    auto const failed = finish_thumbnail(library, { still.id, std::unexpected("could not thumbnail it") });
    EXPECT_EQ(failed, fmt::format("{}, null, \"could not thumbnail it\"", literal(still.id)));
    // The fallback avoids reading an empty optional if no answer came.
    expect_sendable("thumbnail", failed.value_or(""));

    // A capture may be deleted while its thumbnail is being made. The finished picture then gives
    // no answer at all, not even an error.
    value_or_throw(library.delete_capture(still.id));
    EXPECT_EQ(finish_thumbnail(library, { still.id, velmox_core::thumbnail::GeneratedThumbnail { png(4, 2), 4, 2 } }), std::nullopt);
}

TEST_F(MediaTest, AStoredThumbnailPathOutsideTheLibraryIsNeverRead)
{
    auto const still = add_still(png(8, 4));
    // A picture that must not reach the page, beside the library.
    velmox::test::write_file(folder / "secret.png", "secret bytes");
    // The first path climbs straight out of the library, the second goes through a subfolder
    // before climbing two levels to the same file, and the third is absolute. A check of the
    // leading characters alone would miss the second.
    for (auto const* file : { "../secret.png", "thumbnails/../../secret.png", "/etc/passwd" }) {
        SCOPED_TRACE(file);
        // Handed over directly, so this half tests the path check without the database.
        velmox_core::library::domain::Thumbnail const record { still.id, file, "", 4, 2 };
        auto const cached = cached_thumbnail_arguments(library, still.id, record);
        ASSERT_FALSE(cached);
        EXPECT_EQ(cached.error().message, fmt::format("invalid library-relative path {}", file));

        // The same row in the database is refused through the thumbnail command.
        exec(library.connection, fmt::format("INSERT OR REPLACE INTO thumbnails (capture_id, file, width, height, updated_at) "
                                             "VALUES ('{}', '{}', 4, 2, '2026-03-01T10:00:00Z')",
                                     still.id, file));
        workers::ThumbnailWorkers pool;
        // The capture itself is sound and could be thumbnailed afresh, but the bad row is reported
        // as an error instead of being replaced.
        auto const requested = request_thumbnail(library, pool, still.id);
        ASSERT_FALSE(requested);
        EXPECT_EQ(requested.error().message, fmt::format("invalid library-relative path {}", file));
    }
}

TEST(CompressionEstimate, ArgumentsCarryBothSizesOrTheError)
{
    struct Case {
        workers::CompressionJobResult result;
        std::string_view arguments;
    };
    // The second id is 2^53 - 1, the largest integer up to which a JavaScript number is exact, and
    // it must be written out in full. In the third case both sizes become 0, although the original
    // size of 1000 is known, and the error takes the last place.
    Case const cases[] = {
        { { 7, 1000, 640 }, "7, 1000, 640, null" },
        // The largest id the page can send, and a PNG the optimiser could not shrink.
        { { 9007199254740991u, 1000, 1000 }, "9007199254740991, 1000, 1000, null" },
        { { 8, 1000, std::unexpected("PNG compression level must be between 0 and 6") },
            "8, 0, 0, \"PNG compression level must be between 0 and 6\"" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(compression_estimate_arguments(c.result), c.arguments);
        expect_sendable("compressionEstimate", c.arguments);
    }
}

}
}
