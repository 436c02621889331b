#include "core/video/native.hpp"
#include "media/entry.hpp"
#include "media/execute.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

using namespace velmox_media;

namespace {

struct Answer {
    std::int32_t status;
    std::string response;
};

constexpr std::size_t buffer_size = 4096;

// Runs the entry with a buffer of `buffer_size` bytes, of which `capacity` are offered.
Answer run(char const* request, std::intptr_t capacity = buffer_size, bool (*is_cancelled)(void*) = nullptr)
{
    // The response is cut at its NUL. If the engine wrote nothing there is no NUL, `find` returns
    // npos and the whole run of '#' comes back, which is how the tests recognise an untouched
    // buffer.
    std::string buffer(buffer_size, '#');
    auto status = velmox_media_execute(request, nullptr, is_cancelled, buffer.data(), capacity);
    return { status, buffer.substr(0, buffer.find('\0')) };
}

bool always(void*) { return true; }

// Requests that fail before an operation does any work. The texts are compared whole, positions
// included: the malformed request is 13 characters long and its error names column 13.
TEST(MediaEntry, Failures)
{
    struct Case {
        char const* what;
        char const* request;
        Answer answer;
    };
    Case const cases[] = {
        { "null request", nullptr, { 1, R"({"error":"native media request was null"})" } },
        { "malformed JSON", R"({"operation":)", { 1, R"({"error":"invalid native media request: EOF while parsing a value at line 1 column 13"})" } },
        { "not an object", "[]", { 1, R"({"error":"invalid native media request: invalid type: sequence, expected struct Request at line 1 column 2"})" } },
        { "no operation", R"({"source":"/a"})", { 1, R"({"error":"invalid native media request: missing field `operation` at line 1 column 15"})" } },
        { "unknown operation", R"({"operation":"transcode","source":"/a"})", { 1, R"({"error":"unknown native media operation"})" } },
        { "missing member", R"({"operation":"export","source":"/a","destination":"/b"})", { 1, R"({"error":"invalid native media request: missing field `spec` at line 1 column 55"})" } },
        { "null required member", R"({"operation":"inspect","source":null})", { 1, R"({"error":"invalid native media request: invalid type: null, expected a string at line 1 column 36"})" } },
        { "wrong type", R"({"operation":"flatten_presenter","screen":"/a","companion":"/b","destination":"/c","width":-1,"height":1,"companion_lead_seconds":0,"mix_system_audio":false})",
            { 1, R"({"error":"invalid native media request: invalid value: integer `-1`, expected u32 at line 1 column 93"})" } },
    };
    for (auto const& c : cases) {
        auto answer = run(c.request);
        EXPECT_EQ(answer.status, c.answer.status) << c.what;
        EXPECT_EQ(answer.response, c.answer.response) << c.what;
    }

    // Inspection is never cancelled: a caller that always cancels still gets its answer,
    // here the one for a movie that cannot be read.
    auto answer = run(R"({"operation":"inspect","source":"/nonexistent/a.mov"})", buffer_size, always);
    // Status 0 alone does not mean success: the response has to be looked at as well.
    // StatusAndResponse gets the same pair from a duration that is not a number.
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.response, R"({"error":"could not encode native response"})");

    // A failure whose text does not fit reports its status only, and leaves the buffer alone.
    answer = run(nullptr, 10);
    // The status stays that of the failure. A successful response that does not fit reports 13
    // instead, as ResponseMustFitWithItsNul shows.
    EXPECT_EQ(answer.status, 1);
    EXPECT_EQ(answer.response, std::string(buffer_size, '#'));
    // Without a buffer there is nowhere to put the text, yet the status still arrives.
    EXPECT_EQ(velmox_media_execute(nullptr, nullptr, nullptr, nullptr, 0), 1);
}

TEST(MediaEntry, ClientReadsTheEngineAnswer)
{
    std::filesystem::path source = "/rec/in.mov";
    // The client must turn an `error` member into a failure even though the status is 0. The test
    // relies on there being no readable movie at this path.
    auto response = velmox_core::video::run_native(velmox_media_execute, velmox_core::video::request::Inspect { source }, velmox_core::video::fresh_cancel_flag());
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().full(), "could not encode native response");
}

// Operations of the test's own, to drive the entry's status and response handling.
MediaResult<Response> answer_path(request::Inspect const& request, Cancellation const&)
{
    return Response { .path = request.source };
}

// The source text picks the result, so that one operation serves both the plain row and the one
// whose duration cannot be written as JSON.
MediaResult<Response> answer_duration(request::Inspect const& request, Cancellation const&)
{
    if (request.source == "nan")
        return Response { .duration = std::nan(""), .has_audio = false };
    return Response { .duration = 2.5, .has_audio = true };
}

// The source text is the error code itself, read as a 64-bit number so that it can exceed a
// status. Text that is not a number would make stoll throw, which tests something else.
MediaResult<Response> fail_with_code(request::Inspect const& request, Cancellation const&)
{
    return std::unexpected(MediaError { std::stoll(request.source.native()), "failed on purpose" });
}

MediaResult<Response> throw_exception(request::Inspect const&, Cancellation const&)
{
    throw std::runtime_error("out of luck");
}

// TRY hands the cancellation error back at once, so "/done" appears only if the check passed.
MediaResult<Response> check_cancellation(request::Inspect const&, Cancellation const& cancellation)
{
    TRY(cancellation.check());
    return Response { .path = "/done" };
}

// Runs `execute` with a table of just this operation, so the engine's real operations are not
// involved. The source is pasted into the JSON as it stands and must not contain quotes or
// backslashes.
Answer run_with(Operation operation, std::string_view source, std::intptr_t capacity = buffer_size, bool (*is_cancelled)(void*) = nullptr)
{
    std::string request = R"({"operation":"inspect","source":")" + std::string(source) + R"("})";
    std::string buffer(buffer_size, '#');
    Operation const table[] = { operation };
    auto status = execute(request.c_str(), Cancellation(nullptr, is_cancelled), buffer.data(), capacity, table);
    return { status, buffer.substr(0, buffer.find('\0')) };
}

TEST(MediaEntry, StatusAndResponse)
{
    auto path = operation<request::Inspect, answer_path>();
    auto duration = operation<request::Inspect, answer_duration>();
    auto failing = operation<request::Inspect, fail_with_code>();
    struct Case {
        char const* what;
        Answer answer;
        Answer expected;
    };
    // Codes 36 and 99 become the status unchanged. Zero would read as success, and 4294967298 is
    // 2³² + 2, which cut to 32 bits would pass for status 2; like the negative code they become 1.
    // An exception must not leave the entry, so it too turns into status 1 with its text.
    Case const cases[] = {
        { "path", run_with(path, "/out/a.gif"), { 0, R"({"path":"/out/a.gif"})" } },
        { "inspection", run_with(duration, "/in.mov"), { 0, R"({"duration":2.5,"has_audio":true})" } },
        // A duration that is not a number cannot be written; the fixed text goes out with status 0.
        { "unreadable duration", run_with(duration, "nan"), { 0, R"({"error":"could not encode native response"})" } },
        { "engine code", run_with(failing, "36"), { 36, R"({"error":"failed on purpose"})" } },
        { "cancelled", run_with(failing, "99"), { 99, R"({"error":"failed on purpose"})" } },
        { "zero code", run_with(failing, "0"), { 1, R"({"error":"failed on purpose"})" } },
        { "negative code", run_with(failing, "-22"), { 1, R"({"error":"failed on purpose"})" } },
        { "code beyond a status", run_with(failing, "4294967298"), { 1, R"({"error":"failed on purpose"})" } },
        { "exception", run_with(operation<request::Inspect, throw_exception>(), "/a"), { 1, R"({"error":"native media failed: out of luck"})" } },
        { "cancel check passes", run_with(operation<request::Inspect, check_cancellation>(), "/a"), { 0, R"({"path":"/done"})" } },
        { "cancel check stops", run_with(operation<request::Inspect, check_cancellation>(), "/a", buffer_size, always), { 99, R"({"error":"export cancelled"})" } },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(c.answer.status, c.expected.status) << c.what;
        EXPECT_EQ(c.answer.response, c.expected.response) << c.what;
    }
}

// This and export_gif answer with a fixed path, so the response tells which of the two was chosen.
MediaResult<Response> export_movie(request::Export const&, Cancellation const&)
{
    return Response { .path = "movie" };
}

MediaResult<Response> export_gif(request::Export const&, Cancellation const&)
{
    return Response { .path = "gif" };
}

TEST(MediaEntry, ExportsRouteByFormat)
{
    // Only the format varies. The `gif` settings are in every request, the mp4 one included, so
    // the route cannot depend on their presence.
    auto export_request = [](std::string_view format) {
        return R"({"operation":"export","source":"/a","destination":"/b","spec":{"format":")" + std::string(format)
            + R"(","cuts":[],"overlays":[],"motion":[],"effects":[],"filters":{"speed":1.0,"grayscale":false,"brightness":0.0,"contrast":1.0,"saturation":1.0},)"
              R"("looping":{"mode":"forever"},"gif":{"fps":15,"width":null}}})";
    };
    auto run_table = [](std::string const& request, std::span<Operation const> table) {
        std::string buffer(buffer_size, '\0');
        auto status = execute(request.c_str(), Cancellation(nullptr, nullptr), buffer.data(), buffer_size, table);
        return Answer { status, buffer.substr(0, buffer.find('\0')) };
    };
    // The movie operation comes first and names the same request type, yet a GIF must still reach
    // the second entry through its route.
    Operation const both[] = { operation<request::Export, export_movie>(), operation<request::Export, export_gif>(gif_export_route) };
    // Without a GIF entry the request is refused as unknown; it must not fall through to the movie
    // export.
    Operation const movie_only[] = { operation<request::Export, export_movie>() };
    struct Case {
        std::string_view format;
        // Only a view of the arrays above, which therefore have to outlive the cases.
        std::span<Operation const> table;
        Answer expected;
    };
    Case const cases[] = {
        { "gif", both, { 0, R"({"path":"gif"})" } },
        { "mp4", both, { 0, R"({"path":"movie"})" } },
        // Only exactly "gif" is a GIF; every other format text is a movie.
        { "GIF", both, { 0, R"({"path":"movie"})" } },
        { "gif", movie_only, { 1, R"({"error":"unknown native media operation"})" } },
    };
    for (auto const& c : cases) {
        auto answer = run_table(export_request(c.format), c.table);
        EXPECT_EQ(answer.status, c.expected.status) << c.format;
        EXPECT_EQ(answer.response, c.expected.response) << c.format;
    }
}

TEST(MediaEntry, ResponseMustFitWithItsNul)
{
    // {"path":"/out/a.gif"} is 21 bytes: it needs a capacity of 22.
    EXPECT_EQ(run_with(operation<request::Inspect, answer_path>(), "/out/a.gif", 22).status, 0);
    // One byte short, the space for the NUL, is enough to fail with 13. The buffer stays untouched
    // instead of receiving a cut-off response.
    auto answer = run_with(operation<request::Inspect, answer_path>(), "/out/a.gif", 21);
    EXPECT_EQ(answer.status, 13);
    EXPECT_EQ(answer.response, std::string(buffer_size, '#'));
    EXPECT_EQ(run_with(operation<request::Inspect, answer_path>(), "/out/a.gif", 0).status, 13);
    // A negative capacity counts as no room; converted to an unsigned size it would look enormous.
    EXPECT_EQ(run_with(operation<request::Inspect, answer_path>(), "/out/a.gif", -1).status, 13);

    // Built by hand because run_with always passes a real buffer. Here the pointer is null while
    // the capacity claims 100 bytes, and the answer must be 13 without a write.
    std::string request = R"({"operation":"inspect","source":"/a"})";
    Operation const table[] = { operation<request::Inspect, answer_path>() };
    EXPECT_EQ(execute(request.c_str(), Cancellation(nullptr, nullptr), nullptr, 100, table), 13);
}

}
