/*
 * Pins down the capture protocol from the socket's name to the command line a request turns into.
 * Requests and responses are written to one end of a socket pair and compared byte for byte, then
 * read back and parsed, so both directions are held to the same format. Further tables feed
 * damaged lines and malformed JSON to the reader and the parsers and compare the full error text.
 * The last tests cover the rules a request must pass before it becomes arguments, and the time a
 * client waits for its answer.
 */
#include "app/automation/protocol.hpp"
#include "support/support.hpp"

#include <cmath>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <limits>
#include <sys/socket.h>
#include <unistd.h>

namespace velmox::automation {
namespace {

using Still = CaptureRequest::Still;
using Video = CaptureRequest::Video;
using namespace std::chrono_literals;

// Both ends of a local stream connection.
struct SocketPair {
    // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow.
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~SocketPair()
    {
        close_writer();
        ::close(fds[1]);
    }
    int writer() const { return fds[0]; }
    int reader() const { return fds[1]; }
    void close_writer()
    {
        // Closing is allowed twice: tests close early to end the stream, and received() and the
        // destructor close again. Without the -1 a second close could hit a descriptor number that
        // has since been given to something else.
        if (fds[0] >= 0)
            ::close(fds[0]);
        fds[0] = -1;
    }
    // All bytes go out before the same thread starts to read, so they must fit in the socket's
    // buffer or the call would block for good.
    void send(std::string_view bytes) { ASSERT_EQ(::send(writer(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size())); }
    std::string received()
    {
        // The writing end has to be closed first; otherwise the loop below would wait for more
        // bytes and never see the end of the stream. Nothing can be sent through the pair
        // afterwards.
        close_writer();
        std::string bytes;
        char buffer[8192];
        ssize_t got = 0;
        while ((got = ::recv(reader(), buffer, sizeof buffer, 0)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(got));
        return bytes;
    }
    int fds[2] = { -1, -1 };
};

// Twelve bytes make exactly 16 base64 characters, so there is no padding to drop. The URL-safe
// alphabet has no slash, which keeps the result usable as part of a file name.
TEST(CaptureSocketPath, IsTheExecutablesDigestInTheSupportDirectory)
{
    // The first 12 bytes of SHA-256 of the path, URL-safe base64 without padding.
    EXPECT_EQ(capture_socket_id("/opt/Velmox.app/Contents/MacOS/velmox"), "gJY_pvExG0IQ3UAn");
    EXPECT_EQ(capture_socket_id("/home/a/Velmox.app/Contents/MacOS/velmox"), "QIOg_8-2QJS4Gujy");

    // Has to exist before the path is asked for, since the expected path lies in this home's
    // support directory.
    test::TempHome home;
    auto const path = capture_socket_path_for("/opt/Velmox.app/Contents/MacOS/velmox");
    ASSERT_TRUE(path) << path.error().full();
    EXPECT_EQ(*path, home.support_directory() / "capture-gJY_pvExG0IQ3UAn.sock");

    // The second path differs from an accepted one just in the case of ".APP", so the match on the
    // bundle's name is case-sensitive.
    for (auto const* outside : { "/usr/local/bin/velmox", "/opt/Velmox.APP/Contents/MacOS/velmox" }) {
        auto const refused = capture_socket_path_for(outside);
        ASSERT_FALSE(refused) << outside;
        EXPECT_EQ(refused.error().full(),
            "MCP capture requires the installed Velmox app executable so it can use that app's Screen Recording permission");
    }
}

TEST(CaptureMessages, AreWrittenAsOneCompactLineInMemberOrder)
{
    struct Case {
        CaptureRequest request;
        std::string_view line;
    };
    // The rectangle travels as the text it was given, spaces included. Characters outside ASCII
    // are written as they are, while quotes are escaped.
    Case const cases[] = {
        { { Still { "0,0,100,100", false, "/tmp/a.png" } },
            "{\"kind\":\"still\",\"rect\":\"0,0,100,100\",\"include_cursor\":false,\"output\":\"/tmp/a.png\"}\n" },
        { { Video { "1, 2, 3, 4", 2.5, 30, true, false, "/tmp/\u00e9 \"x\"/a.mp4" } },
            "{\"kind\":\"video\",\"rect\":\"1, 2, 3, 4\",\"duration_seconds\":2.5,\"fps\":30,\"include_cursor\":true,"
            "\"capture_audio\":false,\"output\":\"/tmp/\u00e9 \\\"x\\\"/a.mp4\"}\n" },
    };
    for (auto const& c : cases) {
        SocketPair pair;
        auto const written = write_capture_request(pair.writer(), c.request);
        ASSERT_TRUE(written) << written.error().full();
        // received() closes the writing end, so the comparison covers everything that was written,
        // the final newline included.
        auto const line = pair.received();
        EXPECT_EQ(line, c.line);
        auto const read = parse_capture_request(line);
        ASSERT_TRUE(read) << read.error().full();
        EXPECT_EQ(*read, c.request);
    }

    struct ResponseCase {
        CaptureResponse response;
        std::string_view line;
    };
    // Success is written as an explicit null and not by leaving the member out.
    ResponseCase const responses[] = {
        { {}, "{\"error\":null}\n" },
        { { "Velmox capture failed (exit status: 1): no\tdisplay" }, "{\"error\":\"Velmox capture failed (exit status: 1): no\\tdisplay\"}\n" },
    };
    for (auto const& c : responses) {
        SocketPair pair;
        ASSERT_TRUE(write_capture_response(pair.writer(), c.response));
        EXPECT_EQ(pair.received(), c.line);
    }

    // The byte 0xff cannot occur in UTF-8, so the path has no JSON form. The request must fail
    // before the first byte is sent, or the peer would be left with half a line.
    SocketPair pair;
    auto const invalid = write_capture_request(pair.writer(), { Still { "0,0,1,1", false, "/tmp/\xff.png" } });
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().full(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(pair.received(), "");
}

TEST(CaptureMessages, AreLimitedTo65535BytesOfJson)
{
    // A still whose JSON text is exactly the limit.
    auto const overhead = encode_capture_request({ Still { "0,0,1,1", false, "/.png" } })->size();
    // The sample's path "/.png" is already counted in the overhead, and each added letter takes
    // one byte in JSON, so the text lands exactly on the limit.
    std::string const output = "/" + std::string(max_message_bytes - overhead, 'a') + ".png";
    CaptureRequest const largest { Still { "0,0,1,1", false, output } };
    ASSERT_EQ(encode_capture_request(largest)->size(), max_message_bytes);
    {
        SocketPair pair;
        ASSERT_TRUE(write_capture_request(pair.writer(), largest));
        pair.close_writer();
        auto const line = read_capture_line(pair.reader());
        ASSERT_TRUE(line) << line.error().full();
        // The extra byte is the newline, which the limit does not count.
        EXPECT_EQ(line->size(), max_message_bytes + 1);
        auto const read = parse_capture_request(*line);
        ASSERT_TRUE(read) << read.error().full();
        EXPECT_EQ(*read, largest);
    }
    SocketPair pair;
    // One more letter makes 65536 bytes of JSON. The refusal comes before writing, so the peer
    // sees an empty stream and not a cut message.
    auto const refused = write_capture_request(pair.writer(), { Still { "0,0,1,1", false, output + "x" } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "capture message is too large");
    EXPECT_EQ(pair.received(), "");
}

TEST(CaptureMessages, ReadingNeedsOneLineEndingInItsNewline)
{
    struct Case {
        std::string_view name;
        std::string bytes;
        std::string_view line; // empty: "invalid or oversized capture message"
    };
    // The second row is the longest line that passes, 65535 bytes and a newline. The first has
    // more bytes than that and no newline, so the reader has to give up on it. A stream that ends
    // before a newline is an error even when the JSON before it is complete.
    Case const cases[] = {
        { "65537 bytes without a newline", std::string(65537, 'a'), "" },
        { "65536 bytes with its newline", std::string(65535, 'a') + "\n", "" },
        { "nothing before the end", "", "" },
        { "no newline before the end", "{\"error\":null}", "" },
        { "what follows the newline is not read", "{\"error\":null}\n{\"error\":\"second\"}\n", "{\"error\":null}\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SocketPair pair;
        pair.send(c.bytes);
        pair.close_writer();
        auto const line = read_capture_line(pair.reader());
        // This row must succeed although its line field is empty, so it has to be handled before
        // the check below, which takes an empty field as an expected error.
        if (c.name == "65536 bytes with its newline") {
            ASSERT_TRUE(line);
            EXPECT_EQ(line->size(), 65536u);
            continue;
        }
        if (c.line.empty()) {
            ASSERT_FALSE(line);
            EXPECT_EQ(line.error().full(), "invalid or oversized capture message");
            continue;
        }
        ASSERT_TRUE(line) << line.error().full();
        EXPECT_EQ(*line, c.line);
    }
}

TEST(CaptureMessages, RequestsDecodeOrSayWhatIsWrong)
{
    CaptureRequest const still { Still { "0,0,10,10", true, "/tmp/a.png" } };
    CaptureRequest const video { Video { "0,0,10,10", 3, 30, false, true, "/tmp/a.mp4" } };
    // Brackets nested 127 deep are still parsed, and the fault is then that the kind is a
    // sequence, reported at column 253 where the outer array's first element closes. One level
    // more fails at the 128th opening bracket.
    std::string const deep = std::string(127, '[') + std::string(127, ']');
    std::string const deeper = std::string(128, '[') + std::string(128, ']');
    struct Case {
        std::string text;
        std::optional<CaptureRequest> request;
        std::string_view error; // after "invalid capture message: "
    };
    // A request may be an object with members in any order, or an array with the kind first and
    // the values in member order. The length in the array errors leaves out the kind, so three
    // elements are reported as 2. A whole number is accepted for the duration, but fps takes no
    // fraction, not even 30.0, and 4294967296 is one more than 32 bits hold.
    Case const cases[] = {
        { R"({"kind":"still","rect":"0,0,10,10","include_cursor":true,"output":"/tmp/a.png"})", still, "" },
        { R"(  {"output":"/tmp/a.png","include_cursor":true,"rect":"0,0,10,10","kind":"still"} )", still, "" },
        { R"(["still","0,0,10,10",true,"/tmp/a.png"])", still, "" },
        { R"({"kind":"video","rect":"0,0,10,10","duration_seconds":3,"fps":30,"include_cursor":false,"capture_audio":true,"output":"/tmp/a.mp4"})",
            video, "" },
        { R"(["video","0,0,10,10",3.0,30,false,true,"/tmp/a.mp4"])", video, "" },
        { R"({"kind":"still","rect":"0,0,10,10","include_cursor":true,"output":"/tmp/a.png","annotations":[]})", std::nullopt,
            "unknown field `annotations`, expected one of `rect`, `include_cursor`, `output`" },
        { R"({"kind":"still","rect":"0,0,10,10","rect":"1,1,1,1","include_cursor":true,"output":"/tmp/a.png"})", std::nullopt,
            "duplicate field `rect`" },
        { R"({"kind":"still","rect":"0,0,10,10","output":"/tmp/a.png"})", std::nullopt, "missing field `include_cursor`" },
        { R"({"kind":"still"})", std::nullopt, "missing field `rect`" },
        { R"({"kind":"video","rect":"0,0,10,10","duration_seconds":3,"fps":30.0,"include_cursor":false,"capture_audio":true,"output":"/tmp/a.mp4"})",
            std::nullopt, "invalid type: floating point `30.0`, expected u32" },
        { R"({"kind":"video","rect":"0,0,10,10","duration_seconds":3,"fps":4294967296,"include_cursor":false,"capture_audio":true,"output":"/tmp/a.mp4"})",
            std::nullopt, "invalid value: integer `4294967296`, expected u32" },
        { R"({"kind":"video","rect":"0,0,10,10","duration_seconds":"3","fps":30,"include_cursor":false,"capture_audio":true,"output":"/tmp/a.mp4"})",
            std::nullopt, "invalid type: string \"3\", expected f64" },
        { R"({"kind":"still","rect":5,"include_cursor":true,"output":"/tmp/a.png"})", std::nullopt, "invalid type: integer `5`, expected a string" },
        { R"({"kind":"still","rect":"0,0,1,1","include_cursor":1,"output":"/tmp/a.png"})", std::nullopt,
            "invalid type: integer `1`, expected a boolean" },
        { R"({"kind":"still","rect":"0,0,1,1","include_cursor":true,"output":null})", std::nullopt, "invalid type: null, expected path string" },
        { R"(["still","0,0,10,10",true])", std::nullopt, "invalid length 2, expected struct variant CaptureRequest::Still with 3 elements" },
        { R"(["video"])", std::nullopt, "invalid length 0, expected struct variant CaptureRequest::Video with 6 elements" },
        // Faults of the text itself and of the kind carry their position.
        { R"({"kind":"photo"})", std::nullopt, "unknown variant `photo`, expected `still` or `video` at line 1 column 15" },
        { R"({"kind":7})", std::nullopt, "invalid type: integer `7`, expected variant identifier at line 1 column 9" },
        { R"({"kind":"still","kind":"still"})", std::nullopt, "duplicate field `kind` at line 1 column 22" },
        { R"({"rect":"0,0,1,1"})", std::nullopt, "missing field `kind` at line 1 column 18" },
        { "[]", std::nullopt, "missing field `kind` at line 1 column 2" },
        { "5", std::nullopt, "invalid type: integer `5`, expected internally tagged enum CaptureRequest at line 1 column 1" },
        { "{} x", std::nullopt, "trailing characters at line 1 column 4" },
        { "not json", std::nullopt, "expected ident at line 1 column 2" },
        { deep, std::nullopt, "invalid type: sequence, expected variant identifier at line 1 column 253" },
        { deeper, std::nullopt, "recursion limit exceeded at line 1 column 128" },
    };
    for (auto const& c : cases) {
        // The parser is given the line with its newline, in the shape read_capture_line returns
        // it.
        auto const request = parse_capture_request(c.text + "\n");
        if (c.request) {
            ASSERT_TRUE(request) << c.text << ": " << request.error().full();
            EXPECT_EQ(*request, *c.request) << c.text;
            continue;
        }
        ASSERT_FALSE(request) << c.text;
        EXPECT_EQ(request.error().full(), fmt::format("invalid capture message: {}", c.error)) << c.text;
    }
}

TEST(CaptureMessages, ResponsesDecodeOrSayWhatIsWrong)
{
    struct Case {
        std::string_view text;
        // Empty means that parsing must fail. A response with no error in it is a different thing:
        // it parsed, and it reports success.
        std::optional<CaptureResponse> response;
        std::string_view error;
    };
    // A missing error member means the same as null. Unlike the faults in a request's fields,
    // those in a response's fields carry a position: column 20 is the closing quote of the second
    // "error" key.
    Case const cases[] = {
        { R"({"error":null})", CaptureResponse {}, "" },
        { "{}", CaptureResponse {}, "" },
        { R"({"error":"boom"})", CaptureResponse { "boom" }, "" },
        { R"(["boom"])", CaptureResponse { "boom" }, "" },
        { R"({"error":"a","error":"b"})", std::nullopt, "invalid capture message: duplicate field `error` at line 1 column 20" },
        { R"({"other":1})", std::nullopt, "invalid capture message: unknown field `other`, expected `error` at line 1 column 8" },
        { "5", std::nullopt, "invalid capture message: invalid type: integer `5`, expected struct CaptureResponse at line 1 column 1" },
    };
    for (auto const& c : cases) {
        auto const response = parse_capture_response(std::string(c.text) + "\n");
        if (c.response) {
            ASSERT_TRUE(response) << c.text << ": " << response.error().full();
            EXPECT_EQ(*response, *c.response) << c.text;
            continue;
        }
        ASSERT_FALSE(response) << c.text;
        EXPECT_EQ(response.error().full(), c.error) << c.text;
    }
}

TEST(CaptureArguments, FollowTheRulesInOrder)
{
    using Arguments = std::vector<std::string>;
    // Every ordered comparison with NaN is false, so a test for values that are too small or too
    // large would let it through. The table requires it to be refused.
    auto const nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        CaptureRequest request;
        Arguments arguments;
        std::string_view error;
    };
    // The cursor flags are not symmetrical: a still adds --cursor to include it, a video adds
    // --no-cursor to leave it out. The extension is compared without regard to case and only the
    // last one counts, so "clip.mp4.png" is a still, while "/tmp/.png" is a name without an
    // extension. Both limits of fps and the upper limit of the duration are included. The
    // rectangle is judged before the destination, as the row with "1,2,3" and a relative path
    // shows.
    Case const cases[] = {
        { { Still { "0, 0, 100, 100", false, "/tmp/a.png" } }, { "shot", "--no-annotate", "--rect", "0, 0, 100, 100", "--out", "/tmp/a.png" }, "" },
        { { Still { "1,2,3,4", true, "/tmp/clip.mp4.png" } }, { "shot", "--no-annotate", "--cursor", "--rect", "1,2,3,4", "--out", "/tmp/clip.mp4.png" }, "" },
        { { Still { "1,2,3,4", false, "/tmp/A.PNG/." } }, { "shot", "--no-annotate", "--rect", "1,2,3,4", "--out", "/tmp/A.PNG/." }, "" },
        { { Video { "1,2,3,4", 5, 30, true, false, "/tmp/clip.MP4" } },
            { "record", "--no-clipboard", "--duration", "5", "--fps", "30", "--rect", "1,2,3,4", "--out", "/tmp/clip.MP4" }, "" },
        { { Video { "1,2,3,4", 0.25, 120, false, true, "/tmp/a.mp4" } },
            { "record", "--no-clipboard", "--duration", "0.25", "--fps", "120", "--no-cursor", "--audio", "--rect", "1,2,3,4", "--out", "/tmp/a.mp4" }, "" },
        { { Video { "1,2,3,4", 3600, 1, true, false, "/tmp/a.mp4" } },
            { "record", "--no-clipboard", "--duration", "3600", "--fps", "1", "--rect", "1,2,3,4", "--out", "/tmp/a.mp4" }, "" },
        { { Video { "1,2,3,4", 0.1, 1, true, false, "/tmp/a.mp4" } },
            { "record", "--no-clipboard", "--duration", "0.1", "--fps", "1", "--rect", "1,2,3,4", "--out", "/tmp/a.mp4" }, "" },
        { { Still { "nan,0,10,10", false, "/tmp/a.png" } }, {}, "rect components must be finite numbers" },
        { { Still { "1,2,3", false, "tmp/a.png" } }, {}, "expected x,y,w,h — got 3 value(s)" },
        { { Still { "1,2,3,4", false, "tmp/a.png" } }, {}, "capture destination must be an absolute .png path" },
        { { Still { "1,2,3,4", false, "/tmp/.png" } }, {}, "capture destination must be an absolute .png path" },
        { { Still { "1,2,3,4", false, "/tmp/a" } }, {}, "capture destination must be an absolute .png path" },
        { { Still { "1,2,3,4", false, "/tmp/a.jpeg" } }, {}, "capture destination must be an absolute .png path" },
        { { Still { "1,2,3,4", false, "/tmp/a.mp4" } }, {}, "capture destination must be an absolute .png path" },
        { { Still { "1,2,3,4", false, "/tmp/.." } }, {}, "capture destination must be an absolute .png path" },
        { { Still { "1,2,3,4", false, "" } }, {}, "capture destination must be an absolute .png path" },
        { { Still { "1,2,3,4", false, "/tmp/\xff.png" } }, {}, "capture destination must be valid UTF-8" },
        { { Video { "1,2,3,4", 5, 30, true, false, "/tmp/a.png" } }, {}, "capture destination must be an absolute .mp4 path" },
        { { Video { "1,2,3,4", 3600.0001, 30, true, false, "/tmp/a.mp4" } }, {}, "duration_seconds must be greater than zero and at most 3600" },
        { { Video { "1,2,3,4", 0, 30, true, false, "/tmp/a.mp4" } }, {}, "duration_seconds must be greater than zero and at most 3600" },
        { { Video { "1,2,3,4", nan, 30, true, false, "/tmp/a.mp4" } }, {}, "duration_seconds must be greater than zero and at most 3600" },
        { { Video { "1,2,3,4", 5, 0, true, false, "/tmp/a.mp4" } }, {}, "fps must be between 1 and 120" },
        { { Video { "1,2,3,4", 5, 121, true, false, "/tmp/a.mp4" } }, {}, "fps must be between 1 and 120" },
    };
    for (auto const& c : cases) {
        auto const arguments = capture_arguments(c.request);
        if (c.error.empty()) {
            ASSERT_TRUE(arguments) << c.request.output() << ": " << arguments.error().full();
            EXPECT_EQ(*arguments, c.arguments);
            continue;
        }
        ASSERT_FALSE(arguments) << c.request.output();
        EXPECT_EQ(arguments.error().full(), c.error) << c.request.output();
    }
    // The smallest positive duration passes, written out without an exponent.
    auto const tiny = capture_arguments({ Video { "1,2,3,4", std::numeric_limits<double>::denorm_min(), 30, true, false, "/tmp/a.mp4" } });
    ASSERT_TRUE(tiny);
    // Index 3 is the value after "record", "--no-clipboard" and "--duration".
    EXPECT_TRUE((*tiny)[3].starts_with("0.000")) << (*tiny)[3];
    EXPECT_EQ((*tiny)[3].find('e'), std::string::npos);
}

// The wait is 120 seconds plus the length of the clip, so 10 seconds of video give 130. A still
// adds nothing.
TEST(CaptureClient, WaitsLongerForLongerClips)
{
    EXPECT_EQ(client_receive_timeout({ Still { "0,0,1,1", false, "/tmp/a.png" } }), 120s);
    EXPECT_EQ(client_receive_timeout({ Video { "0,0,1,1", 10, 30, false, false, "/tmp/a.mp4" } }), 130s);
    // The fraction is kept to the microsecond and rounded down.
    EXPECT_EQ(client_receive_timeout({ Video { "0,0,1,1", 1.5000019, 30, false, false, "/tmp/a.mp4" } }), 121'500'001us);
}

}
}
