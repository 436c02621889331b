/*
 * Runs native media requests against a fake engine and checks what the caller gets back for
 * different mixes of status code, answer text and cancellation. A test sets the fake's static
 * fields, calls run_native, then compares the result and what the fake recorded. Those fields
 * outlive a single test, so the fixture resets them before each of its tests. The response-reading
 * test at the end needs no engine and hands JSON text straight to read_response.
 */
#include "core/video/native.hpp"
#include "fake_engine.hpp"

#include <gtest/gtest.h>

using namespace velmox_core::video;

namespace {

class VideoNative : public testing::Test {
protected:
    void SetUp() override { FakeEngine::reset(); }

    // Takes a new flag on each call, so a cancellation cannot carry over from one run to the next.
    velmox::Result<NativeResponse> run()
    {
        return run_native(FakeEngine::execute, request::Inspect { m_source }, fresh_cancel_flag());
    }

    std::filesystem::path m_source = "/rec/in.mov";
};

// Pads the path with 'a' until the whole JSON answer has the wanted byte count. The opening with
// its slash takes 10 bytes and the closing quote and brace 2, so length must be at least 12; below
// that the unsigned subtraction wraps around.
std::string path_answer_of_length(std::size_t length)
{
    std::string answer = R"({"path":"/)";
    answer.append(length - answer.size() - 2, 'a');
    return answer + R"("})";
}

TEST_F(VideoNative, StatusAndAnswer)
{
    struct Case {
        std::int32_t status;
        std::string answer;
        std::string error; // empty: success with the path /out/a.gif
    };
    // An error in the answer wins even when the status is 0 and a path is present, and a path does
    // not rescue a nonzero status. In the row with trailing characters, the first object takes 21
    // characters and a space follows, so the second opening brace stands at column 23.
    Case const cases[] = {
        { 0, R"({"path":"/out/a.gif"})", "" },
        { 0, R"({"path":"/out/a.gif","error":"GIF finalization failed"})", "GIF finalization failed" },
        { 7, R"({"error":"GIF finalization failed"})", "GIF finalization failed" },
        { 7, "{}", "Apple media export failed with status 7" },
        { 7, R"({"path":"/out/a.gif"})", "Apple media export failed with status 7" },
        { 99, R"({"error":"export cancelled"})", "export cancelled" },
        { 0, R"({"path":"/out/a.gif"} {})", R"(native media returned an invalid response (status 0): {"path":"/out/a.gif"} {}: trailing characters at line 1 column 23)" },
        { 1, "\xff", "native media response was not UTF-8" },
    };
    for (auto const& c : cases) {
        FakeEngine::status = c.status;
        FakeEngine::answer = c.answer;
        auto response = run();
        if (c.error.empty()) {
            // ASSERT leaves the test on failure, so the dereference below is not reached without a
            // value.
            ASSERT_TRUE(response) << response.error().full();
            EXPECT_EQ(response->path, "/out/a.gif");
        } else {
            ASSERT_FALSE(response) << c.answer;
            EXPECT_EQ(response.error().full(), c.error);
        }
    }
    EXPECT_EQ(FakeEngine::request, R"({"operation":"inspect","source":"/rec/in.mov"})");
}

TEST_F(VideoNative, ResponseBuffer)
{
    // 65,535 bytes and the NUL fill the 65,536-byte buffer exactly.
    FakeEngine::answer = path_answer_of_length(65535);
    auto response = run();
    ASSERT_TRUE(response) << response.error().full();
    // The 11 bytes that are not path are the 9 of {"path":" and the 2 of the closing quote and
    // brace.
    EXPECT_EQ(response->path->native().size(), 65535u - 11);

    // One byte more does not fit: the engine copies nothing and says so with status 13.
    FakeEngine::answer = path_answer_of_length(65536);
    FakeEngine::status = 13;
    response = run();
    ASSERT_FALSE(response);
    // The two colons in a row enclose the response text, which is empty here; that is also why
    // parsing stops at column 0.
    EXPECT_EQ(response.error().full(), "native media returned an invalid response (status 13): : EOF while parsing a value at line 1 column 0");
}

TEST_F(VideoNative, Cancellation)
{
    auto flag = fresh_cancel_flag();
    flag->store(true);
    auto response = run_native(FakeEngine::execute, request::Inspect { m_source }, flag);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().full(), "export cancelled");
    EXPECT_EQ(FakeEngine::calls, 0);

    // A flag set while the engine runs is seen through the callback the client passes.
    FakeEngine::cancels_during_call = true;
    FakeEngine::status = 99;
    FakeEngine::answer = R"({"error":"export cancelled"})";
    // The earlier flag still holds true and would end the call before the engine starts.
    flag = fresh_cancel_flag();
    response = run_native(FakeEngine::execute, request::Inspect { m_source }, flag);
    EXPECT_TRUE(FakeEngine::saw_cancellation);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().full(), "export cancelled");
    // A null pointer counts as not cancelled.
    EXPECT_FALSE(is_cancelled(nullptr));
}

TEST_F(VideoNative, UnwritablePathNeverReachesTheEngine)
{
    // 0xC3 opens a two-byte UTF-8 sequence, but a dot follows instead of a continuation byte.
    m_source = "/rec/\xc3.mov";
    auto response = run();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().full(), "could not serialize media request: path contains invalid UTF-8 characters");
    EXPECT_EQ(FakeEngine::calls, 0);
}

TEST(VideoResponse, Reading)
{
    struct Case {
        std::string_view text;
        NativeResponse response;
        std::string_view error;
    };
    // Unknown keys are skipped along with nested values, so the inner "path":2 does no harm, and
    // null leaves a field unset. A known key given twice is an error, reported at the closing
    // quote of the second key: 13 characters come before it and "path" with its quotes takes 6,
    // giving column 19.
    Case const cases[] = {
        { R"({"path":"/a","extra":[1,{"path":2}],"x":null})", { .path = "/a" }, "" },
        { " {\"duration\":2.5,\"has_audio\":true}\n", { .duration = 2.5, .has_audio = true }, "" },
        { R"({"duration":3,"has_audio":null,"error":null,"path":null})", { .duration = 3.0 }, "" },
        { R"({"error":"source has no video track"})", { .error = "source has no video track" }, "" },
        { R"({"path":"/a","path":"/b"})", {}, "duplicate field `path` at line 1 column 19" },
        { R"({"path":"/a"} x)", {}, "trailing characters at line 1 column 15" },
        { R"([])", {}, "invalid type: sequence, expected struct NativeResponse at line 1 column 2" },
        { R"({"duration":"2"})", {}, "invalid type: string \"2\", expected f64 at line 1 column 15" },
        { R"({"has_audio":1})", {}, "invalid type: integer `1`, expected a boolean at line 1 column 14" },
    };
    for (auto const& c : cases) {
        auto response = read_response(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(response) << c.text << ": " << response.error().full();
            EXPECT_EQ(*response, c.response) << c.text;
        } else {
            ASSERT_FALSE(response) << c.text;
            EXPECT_EQ(response.error().full(), c.error) << c.text;
        }
    }
}

}
