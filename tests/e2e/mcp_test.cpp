// `velmox mcp` spoken to line by line, as an AI tool's harness does.

#include "core/encode/png.hpp"
#include "core/filename/date_format.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/library/library.hpp"
#include "core/sqlite.hpp"
#include "support/movies.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fmt/core.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Splits at each line feed and drops it, so "a\nb\n" gives "a" and "b" while empty text gives an
// empty vector. A carriage return would stay in its line and make an exact comparison fail. Text
// after the last line feed is not returned; the check below reports it instead.
std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start))
        lines.push_back(text.substr(start, end - start));
    // After the loop, start is one past the last line feed, which equals the size when the text is
    // empty or properly ended. For "a\nb" it is 2 against a size of 3. This has to be an EXPECT,
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(start, text.size()) << "output ends without a line feed: " << text;
    return lines;
}

// GoogleTest builds a new fixture for each test, so captures filed by one test do not show in
// another's counts. The library a test opens in its own process is the one the server then reads,
// which is how the gallery tests prepare their data.
class McpTest : public ::testing::Test {
protected:
    velmox::test::TempHome home;
    velmox::test::TempDir scratch;

    // Runs one server process over the whole input and returns its status and output once it has
    // ended. Requests in one call therefore share a server, while separate calls share just the
    // fixture's directories.
    velmox::test::ProcessResult serve(std::string input, std::map<std::string, std::optional<std::string>> environment = {})
    {
        // emplace leaves an existing key alone, so a caller could pass its own TMPDIR. Pointing it
        // at scratch lets a test see temporary files left behind there.
        environment.emplace("TMPDIR", scratch.path().string());
        return velmox::test::run_velmox({ "mcp" }, { .environment = environment, .input = std::move(input), .stderr_to_file = true });
    }
};

// Each case gets a server of its own, so a case that ends the server cannot affect the next.
// Answers are compared as whole text, which makes member order and spacing part of the contract.
TEST_F(McpTest, AnswersEachRequestLineWithOneCompactLine)
{
    struct Case {
        std::string_view name;
        std::string input;
        // One string for each expected answer line, without its line feed; an empty vector means
        // that the server must print nothing.
        std::vector<std::string> output;
    };
    // Some rows rest on small differences. An id object keeps its content but is written with its
    // members in name order. Error columns count from 1: in the second "not json" line the request
    // takes 24 characters and a space follows, so the stray x is at column 26. "arguments" set to
    // null is refused, though leaving it out is accepted, as the stored title test does. Raw
    // strings need their "\n" in a separate literal, since inside one it would be a backslash and
    // an n.
    Case const cases[] = {
        { "blank and ignored lines", "\n  \t \n{}\n[1,2]\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n", {} },
        { "ping over CRLF", "{\"id\":7,\"method\":\"ping\"}\r\n", { R"({"id":7,"jsonrpc":"2.0","result":{}})" } },
        { "ids come back unchanged", "{\"id\":{\"b\":1,\"a\":\"x\"},\"method\":\"ping\"}\n{\"id\":null,\"method\":\"ping\"}\n",
            { R"({"id":{"a":"x","b":1},"jsonrpc":"2.0","result":{}})", R"({"id":null,"jsonrpc":"2.0","result":{}})" } },
        { "not json", "not json\n{\"id\":1,\"method\":\"ping\"} x\n",
            { R"({"error":{"code":-32700,"message":"invalid JSON: expected ident at line 1 column 2"},"id":null,"jsonrpc":"2.0"})",
                R"({"error":{"code":-32700,"message":"invalid JSON: trailing characters at line 1 column 26"},"id":null,"jsonrpc":"2.0"})" } },
        { "no method", "{\"id\":1}\n{\"id\":1,\"method\":5}\n",
            { R"({"error":{"code":-32600,"message":"request has no method"},"id":1,"jsonrpc":"2.0"})",
                R"({"error":{"code":-32600,"message":"request has no method"},"id":1,"jsonrpc":"2.0"})" } },
        { "unknown method", "{\"id\":2,\"method\":\"resources/list\"}\n",
            { R"({"error":{"code":-32601,"message":"method not found: resources/list"},"id":2,"jsonrpc":"2.0"})" } },
        { "shutdown then ping", "{\"id\":3,\"method\":\"shutdown\"}\n{\"id\":4,\"method\":\"ping\"}\n",
            { R"({"id":3,"jsonrpc":"2.0","result":null})", R"({"id":4,"jsonrpc":"2.0","result":{}})" } },
        { "exit ends it", "{\"method\":\"exit\",\"id\":3}\n{\"id\":4,\"method\":\"ping\"}\n", {} },
        { "tools/call without a name", "{\"id\":5,\"method\":\"tools/call\"}\n{\"id\":6,\"method\":\"tools/call\",\"params\":{\"name\":5}}\n",
            { R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"tools/call requires a tool name","type":"text"}],"isError":true}})",
                R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"tools/call requires a tool name","type":"text"}],"isError":true}})" } },
        { "arguments null", R"({"id":7,"method":"tools/call","params":{"name":"list_gallery","arguments":null}})" "\n",
            { R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"tool arguments must be an object","type":"text"}],"isError":true}})" } },
        { "unknown tool", R"({"id":8,"method":"tools/call","params":{"name":"upload"}})" "\n",
            { R"({"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"unknown Velmox tool: upload","type":"text"}],"isError":true}})" } },
        { "a jpg output", R"({"id":9,"method":"tools/call","params":{"name":"capture_still","arguments":{"output_path":"/tmp/x.jpg"}}})" "\n",
            { R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"output_path must use the .png extension","type":"text"}],"isError":true}})" } },
        { "bad limits", R"({"id":10,"method":"tools/call","params":{"name":"list_gallery","arguments":{"limit":0}}})" "\n",
            { R"({"id":10,"jsonrpc":"2.0","result":{"content":[{"text":"limit must be between 1 and 100; offset must be between 0 and 500","type":"text"}],"isError":true}})" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const result = serve(c.input);
        // Status 0 is expected both when the input runs out and after an exit request, and also
        // when the answers themselves were errors.
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(lines_of(result.out), c.output);
    }
}

// Checks two members of the parsed result instead of the whole line, so other members can change
// without breaking this test. Both expected values are literals and have to follow a change of
// version or protocol.
TEST_F(McpTest, InitializeNamesTheServerItsVersionAndProtocol)
{
    auto const result = serve("{\"id\":1,\"method\":\"initialize\"}\n");
    ASSERT_EQ(result.status, 0) << result.err;
    auto const lines = lines_of(result.out);
    // Must stop the test on a mismatch, because the next statement reads lines[0].
    ASSERT_EQ(lines.size(), 1u);
    auto const response = velmox_core::json::parse(lines[0]);
    ASSERT_TRUE(response) << response.error().full();
    auto const& answer = *response->as_object()->find("result")->as_object();
    EXPECT_EQ(velmox_core::json::to_string(*answer.find("serverInfo")), R"({"name":"velmox","version":"0.1.10"})");
    EXPECT_EQ(velmox_core::json::to_string(*answer.find("protocolVersion")), R"("2025-11-25")");
}

// Bad encoding is treated differently from bad JSON: malformed JSON gets a -32700 answer and the
// server reads on, but here it stops with status 1. The ping before the bad line is still answered
// and the one after it is not.
TEST_F(McpTest, AnInvalidUtf8LineEndsTheServer)
{
    // The byte 0xFF cannot occur in UTF-8. The hex escape ends at the backslash that follows it,
    // so the closing quote of the method stays a character of its own.
    auto const result = serve("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"\xff\"}\n{\"id\":3,\"method\":\"ping\"}\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(lines_of(result.out), std::vector<std::string> { R"({"id":1,"jsonrpc":"2.0","result":{}})" });
    EXPECT_TRUE(result.err.contains("could not read MCP request")) << result.err;
}

// The real cap: a request line of 64 MiB and one byte is refused, and the next is answered.
TEST_F(McpTest, ARequestLineOverSixtyFourMebibytesIsRefused)
{
    // Spaces make the length the sole reason for an answer, since a blank line within the limit
    // gets none. The size is 67108864 + 1 bytes, and the line feed added next is not part of that
    // count.
    auto input = std::string(64 * 1024 * 1024 + 1, ' ');
    input += "\n{\"id\":1,\"method\":\"ping\"}\n";
    auto const result = serve(std::move(input));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines_of(result.out),
        (std::vector<std::string> {
            R"({"error":{"code":-32700,"message":"invalid JSON: request line longer than 67108864 bytes"},"id":null,"jsonrpc":"2.0"})",
            R"({"id":1,"jsonrpc":"2.0","result":{}})" }));
}

// Pairs each tool's name with whether it carries annotations, then compares the list in order, so
// reordering the tools fails the test as much as adding one.
TEST_F(McpTest, ListsSixToolsWithHintsOnTheReadOnlyOnes)
{
    auto const result = serve("{\"id\":1,\"method\":\"tools/list\"}\n");
    ASSERT_EQ(result.status, 0) << result.err;
    auto const lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 1u);
    auto const response = velmox_core::json::parse(lines[0]);
    ASSERT_TRUE(response) << response.error().full();
    std::vector<std::pair<std::string, bool>> tools;
    for (auto const& tool : *response->as_object()->find("result")->as_object()->find("tools")->as_array()) {
        auto const& object = *tool.as_object();
        tools.emplace_back(*object.find("name")->as_string(), object.find("annotations") != nullptr);
        // The first member shows the order: "annotations" sorts before "description", so it comes
        // first where it is present, and "description" does otherwise.
        EXPECT_EQ(object.begin()->name, object.find("annotations") ? "annotations" : "description");
    }
    EXPECT_EQ(tools, (std::vector<std::pair<std::string, bool>> { { "capture_still", false }, { "capture_video", false }, { "annotate_media", false },
                         { "list_displays", true }, { "list_gallery", true }, { "get_capture", true } }));
}

TEST_F(McpTest, AStoredTitleThatIsNotUtf8StillLists)
{
    {
        // The enclosing block destroys the library and the direct connection before the server
        // starts on the same database.
        auto library = velmox_core::library::Library::open();
        ASSERT_TRUE(library) << library.error().full();
        auto const png = velmox_core::encode::encode_png(velmox_core::Image::blank(4, 3));
        ASSERT_TRUE(png);
        auto const entry = library->add_with_provenance(*png, 4, 3, {}, std::nullopt, velmox_core::filename::OffsetDateTime::now_local());
        ASSERT_TRUE(entry) << entry.error().full();
        // Another program's write: the library's own title rule never sees it.
        auto connection = velmox_core::sqlite::Connection::open(library->dir / "library.sqlite3", velmox_core::sqlite::OpenMode::ReadWriteCreate);
        ASSERT_TRUE(connection);
        // No WHERE clause is needed, as the library holds a single capture. In UTF-8, 0xE9 opens a
        // three-byte sequence, and the space after it is no continuation byte, so the title is
        // malformed.
        ASSERT_TRUE(connection->execute("UPDATE captures SET title = ?1", { std::string_view("caf\xe9 shot") }));
    }
    auto const result = serve(R"({"id":1,"method":"tools/call","params":{"name":"list_gallery"}})" "\n");
    ASSERT_EQ(result.status, 0) << result.err;
    auto const lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 1u);
    // The bad byte comes out as one replacement character and the rest of the title survives. One
    // damaged row must not cost the caller the whole listing.
    EXPECT_TRUE(lines[0].contains("\"title\":\"caf\uFFFD shot\"")) << lines[0];
    EXPECT_TRUE(lines[0].contains("\"libraryCount\":1"));
}

// The structured content of each tools/call answer, in order.
std::vector<velmox_core::json::Value> structured_results(std::string const& output)
{
    // A successful call contributes its structured object, a failed one its content array. Callers
    // tell them apart by that shape: as_object() on a failure gives null.
    std::vector<velmox_core::json::Value> results;
    for (auto const& line : lines_of(output)) {
        auto response = velmox_core::json::parse(line);
        EXPECT_TRUE(response) << line;
        auto const* result = response->as_object()->find("result")->as_object();
        auto const* structured = result->find("structuredContent");
        // The value is copied into the vector because response, which owns it, goes away at the
        // end of each pass.
        results.push_back(structured ? *structured : *result->find("content"));
    }
    return results;
}

// Files 45 captures, then sends nine calls to one server. Answers come back in request order, so
// call n is checked as results[n - 1].
TEST_F(McpTest, TheGalleryIsPagedAndCapturesAreLookedUp)
{
    std::vector<std::string> ids;
    {
        auto library = velmox_core::library::Library::open();
        ASSERT_TRUE(library) << library.error().full();
        auto const png = velmox_core::encode::encode_png(velmox_core::Image::blank(300, 200));
        ASSERT_TRUE(png);
        // With 45 captures, a default page of 20 leaves more to read and gives nextOffset 20.
        // Limit 20 at offset 40 returns the last 5 and a null nextOffset.
        for (int i = 0; i < 45; ++i) {
            auto const entry = library->add_with_provenance(*png, 300, 200, {}, std::nullopt, velmox_core::filename::OffsetDateTime::now_local());
            ASSERT_TRUE(entry) << entry.error().full();
            ids.push_back(entry->id);
        }
    }
    {
        auto const library = velmox_core::library::Library::open();
        ASSERT_TRUE(library && library->entry(ids[1]));
        // Removes the media file but keeps the database entry, so call 8 finds the capture and
        // then fails on its missing file. ids[0] stays whole for the preview calls.
        std::filesystem::remove(library->dir / library->entry(ids[1])->file);
    }
    auto const call = [](int id, std::string_view tool, std::string_view arguments) {
        // Doubled braces are literal braces to fmt. The arguments are inserted as ready JSON text,
        // so the caller can also pass values of the wrong type.
        return fmt::format(R"({{"id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})", id, tool, arguments) + "\n";
    };
    // Several calls sit on a limit: offset 500 is the largest accepted and gives an empty page,
    // not an error, while max_pixels 63 is one below the smallest. Call 9 passes a string where an
    // array of strings is required.
    auto const result = serve(call(1, "list_gallery", "{}") + call(2, "list_gallery", R"({"limit":20,"offset":40})")
        + call(3, "list_gallery", R"({"offset":500})") + call(4, "get_capture", fmt::format(R"({{"capture_id":"{}","max_pixels":64}})", ids[0]))
        + call(5, "get_capture", fmt::format(R"({{"capture_id":"{}","include_preview":false}})", ids[0]))
        + call(6, "get_capture", R"({"capture_id":""})") + call(7, "get_capture", fmt::format(R"({{"capture_id":"{}","max_pixels":63}})", ids[0]))
        + call(8, "get_capture", fmt::format(R"({{"capture_id":"{}"}})", ids[1])) + call(9, "list_gallery", R"({"tags":"a"})"));
    ASSERT_EQ(result.status, 0) << result.err;
    auto const results = structured_results(result.out);
    ASSERT_EQ(results.size(), 9u);
    // The explicit reference return type matters. With a deduced type the lambda would return a
    // copy, and the reference named first below would point into a destroyed temporary. The name
    // must exist, since the result of find is dereferenced unchecked.
    auto const member = [](velmox_core::json::Value const& value, std::string_view name) -> velmox_core::json::Value const& { return *value.as_object()->find(name); };
    using velmox_core::json::to_string;

    EXPECT_EQ(member(results[0], "captures").as_array()->size(), 20u);
    EXPECT_EQ(to_string(member(results[0], "nextOffset")), "20");
    EXPECT_EQ(to_string(member(results[0], "libraryCount")), "45");
    auto const& first = member(results[0], "captures").as_array()->front();
    EXPECT_EQ(to_string(member(first, "score")), "0.0");
    EXPECT_EQ(to_string(member(first, "snippet")), "null");

    EXPECT_EQ(member(results[1], "captures").as_array()->size(), 5u);
    EXPECT_EQ(to_string(member(results[1], "nextOffset")), "null");
    EXPECT_EQ(member(results[2], "captures").as_array()->size(), 0u);

    auto const preview = member(results[3], "preview");
    // The longer side is brought to max_pixels and the other follows: 300 by 200 becomes 64 wide,
    // and 200 * 64 / 300 = 42.67 rounds to 43.
    EXPECT_EQ(to_string(preview), R"({"height":43,"mediaType":"image/png","width":64})");
    EXPECT_EQ(results[4].as_object()->find("preview"), nullptr);
    auto const failure = [&](std::size_t index) { return to_string(results[index]); };
    // The empty id is put into the message as it is, hence the two spaces in a row.
    EXPECT_EQ(failure(5), R"([{"text":"capture  is not in the gallery","type":"text"}])");
    EXPECT_EQ(failure(6), R"([{"text":"max_pixels must be between 64 and 2048","type":"text"}])");
    EXPECT_TRUE(failure(7).contains("capture media is missing: ")) << failure(7);
    EXPECT_EQ(failure(8), R"([{"text":"tags must be an array of strings","type":"text"}])");
}

// Previews of recordings of every awkward size, one server making them all: a poster written
// past its picture's end once broke the server's heap.
TEST_F(McpTest, RecordingsOfEverySizeHaveWholePreviews)
{
    // Keeps each capture's id beside the size it was encoded at, so that answer i can be checked
    // against filed[i].
    std::vector<std::pair<std::string, velmox::test::MovieSize>> filed;
    {
        auto library = velmox_core::library::Library::open();
        ASSERT_TRUE(library) << library.error().full();
        for (auto const size : velmox::test::awkward_movie_sizes()) {
            auto const movie = velmox::test::encode_test_movie(scratch / fmt::format("{}x{}.mp4", size.width, size.height), size);
            auto const entry = library->add_file_with_metadata(movie, true, size.width, size.height, {});
            ASSERT_TRUE(entry) << entry.error().full();
            filed.emplace_back(entry->id, size);
        }
    }
    std::string input;
    // All requests go into one input, so damage done while making one preview can still surface in
    // a later answer or in the exit status. With max_pixels at its upper limit of 2048, each
    // preview is expected at the recording's own size.
    for (std::size_t i = 0; i < filed.size(); ++i)
        input += fmt::format(R"({{"id":{},"method":"tools/call","params":{{"name":"get_capture","arguments":{{"capture_id":"{}","max_pixels":2048}}}}}})",
                     i + 1, filed[i].first)
            + "\n";
    auto const result = serve(input);
    ASSERT_EQ(result.status, 0) << result.err;
    auto const results = structured_results(result.out);
    ASSERT_EQ(results.size(), filed.size()) << result.out;
    for (std::size_t i = 0; i < filed.size(); ++i) {
        // The binding goes by declaration order in MovieSize, not by name, so width has to stay
        // its first member and height its second.
        auto const [width, height] = filed[i].second;
        // A failed call yields an array, for which as_object() is null. Testing that first turns
        // the failure into a readable message instead of a null dereference.
        auto const* preview = results[i].as_object() ? results[i].as_object()->find("preview") : nullptr;
        ASSERT_NE(preview, nullptr) << velmox_core::json::to_string(results[i]);
        EXPECT_EQ(velmox_core::json::to_string(*preview), fmt::format(R"({{"height":{},"mediaType":"image/png","width":{}}})", height, width));
    }
}

// Sends each refused call to one server, then lists the gallery there to show that nothing was
// filed.
TEST_F(McpTest, AnnotateMediaRefusesWhatItCannotUseBeforeTouchingTheLibrary)
{
    auto const folder = scratch / "inputs";
    fs::create_directories(folder / "linked");
    velmox::test::write_file(folder / "notes.txt", "x");
    velmox::test::write_file(folder / "noextension", "x");
    velmox::test::write_file(folder / "fake.png", "not a png at all, no header here");
    auto const png = velmox_core::encode::encode_png(velmox_core::Image::blank(8, 8));
    ASSERT_TRUE(png);
    // The upper-case extension is deliberate: this file must pass the input type check for the
    // cases below to reach the output_path rules.
    velmox::test::write_file(folder / "shot.PNG", std::string(png->begin(), png->end()));
    fs::create_symlink(folder / "shot.PNG", folder / "link.png");
    // The directory made above has to go first, because a symlink cannot be created over an
    // existing name. Its replacement points back at the folder, so linked/shot.PNG is a second
    // path to the same picture.
    fs::remove(folder / "linked");
    fs::create_directory_symlink(folder, folder / "linked");

    struct Case {
        std::string input;
        std::string output;
        std::string message;
    };
    auto const in = [&](std::string_view name) { return (folder / name).string(); };
    std::string const same = "output_path must differ from input_path so the original stays immutable";
    // The expected messages also fix the order of the checks. "linked" has no extension, yet it is
    // reported as not existing, so a directory is turned away before extensions are looked at. The
    // three "same" cases reach one file by its own path, by a file link and through a linked
    // directory, so comparing path text would not be enough. fake.png has valid names on both
    // sides and fails on its content.
    Case const cases[] = {
        { in("notes.txt"), "", "annotate_media accepts PNG, MP4, or MOV input" },
        { in("noextension"), "", "input media needs a supported filename extension" },
        { in("missing.png"), "", fmt::format("input media does not exist: {}", in("missing.png")) },
        { in("linked"), "", fmt::format("input media does not exist: {}", in("linked")) },
        { in("shot.PNG"), in("shot.PNG"), same },
        { in("shot.PNG"), in("link.png"), same },
        { in("shot.PNG"), (folder / "linked" / "shot.PNG").string(), same },
        { in("shot.PNG"), in("out.mp4"), "output_path must use the .png extension" },
        { in("fake.png"), in("out.png"), "annotation PNG is invalid" },
    };
    std::string input;
    int id = 0;
    for (auto const& c : cases) {
        auto arguments = fmt::format(R"("input_path":"{}")", c.input);
        // An empty output stands for a request without output_path, not for one with an empty
        // string.
        if (!c.output.empty())
            arguments += fmt::format(R"(,"output_path":"{}")", c.output);
        // The braces around the arguments resolve to one opening brace, the text, and three
        // closing ones, which end the arguments, the params and the request.
        input += fmt::format(R"({{"id":{},"method":"tools/call","params":{{"name":"annotate_media","arguments":{{{}}}}}}})", ++id, arguments) + "\n";
    }
    // Being last in the same input, this listing runs after all the refusals, and results.back()
    // below reads its count.
    input += R"({"id":99,"method":"tools/call","params":{"name":"list_gallery"}})" "\n";
    auto const result = serve(input);
    ASSERT_EQ(result.status, 0) << result.err;
    auto const results = structured_results(result.out);
    ASSERT_EQ(results.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(velmox_core::json::to_string(results[i]), fmt::format(R"([{{"text":"{}","type":"text"}}])", cases[i].message)) << cases[i].input;
    EXPECT_TRUE(velmox_core::json::to_string(results.back()).contains("\"libraryCount\":0"));
}

TEST_F(McpTest, StartsWithoutTheHeavyLibraries)
{
    velmox::test::TempDir reports;
    // LD_DEBUG=files makes the dynamic loader report the objects it handles, and LD_DEBUG_OUTPUT
    // sends that to files named with this prefix and the process id. The gallery call is included
    // so that library access is covered as well as the handshake.
    auto const result = serve("{\"id\":1,\"method\":\"initialize\"}\n{\"id\":2,\"method\":\"tools/list\"}\n"
                              R"({"id":3,"method":"tools/call","params":{"name":"list_gallery"}})" "\n",
        { { "LD_DEBUG", "files" }, { "LD_DEBUG_OUTPUT", (reports / "ld").string() } });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines_of(result.out).size(), 3u);
    std::string objects;
    for (auto const& entry : fs::directory_iterator(reports.path()))
        objects += velmox::test::read_file(entry.path());
    // Proves that the loader's report was written and read. Without it, an empty report would
    // satisfy all the absence checks below.
    ASSERT_TRUE(objects.contains("libsqlite3")) << objects;
    for (auto const* library : { "libavcodec", "libavformat", "libvips", "libtesseract", "libwebkit2gtk" })
        EXPECT_FALSE(objects.contains(library)) << library;
}

// The call is refused with a tool error, so the server itself still ends with status 0.
TEST_F(McpTest, WithoutTheAgentACaptureFailsAndLeavesNothing)
{
    auto const& display = velmox::test::shared_display();
    auto const output = scratch / "out.png";
    auto const result = serve(fmt::format(R"({{"id":1,"method":"tools/call","params":{{"name":"capture_still","arguments":{{"output_path":"{}"}}}}}})", output.string()) + "\n",
        { { "DISPLAY", display } });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines_of(result.out),
        std::vector<std::string> { R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Velmox is not running for this MCP executable. Open the matching Velmox app yourself from your desktop's application launcher, then retry. MCP uses that app's Screen Recording permission, not the agent harness's; it will not launch a harness-owned capture process","type":"text"}],"isError":true}})" });
    // scratch is both the folder of the requested output and the server's TMPDIR, so this covers
    // out.png as well as temporary files left there.
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

}
