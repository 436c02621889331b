/*
 * Checks how tool arguments in JSON become typed values, or messages that tell the caller what is
 * wrong. Each test parses a text with arguments(), hands the object to a reader and reduces the
 * result with outcome() to "ok" or the error message, so good and bad input share one table. The
 * readers covered go from single members to annotation lists and rectangles; output paths are
 * checked as plain text.
 */
#include "app/mcp/tools.hpp"
#include "core/json/parse.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace velmox::mcp {
namespace {

// Text that does not parse is recorded as a failure and read as an empty object, so the test can
// go on. Text that parses must be an object, since the result of as_object() is dereferenced.
json::Object arguments(std::string const& text)
{
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value->as_object() : json::Object {};
}

// Takes a result of any value type, so readers of numbers, strings and lists can be compared in
// the same way.
std::string outcome(auto const& result)
{
    return result ? std::string("ok") : result.error().message;
}

TEST(McpArguments, ReadersTakeDefaultsOrSayWhatIsWrong)
{
    struct Case {
        std::string text;
        std::string_view outcome;
        // Compared only when the reader succeeds, so rows that expect an error leave it at 0.
        std::uint64_t fps = 0;
    };
    // A missing member and null both give the default of 60. A number of the wrong sort, such as
    // 30.0 or -1, gets another message than a value that is no number at all.
    Case const integers[] = {
        { R"({})", "ok", 60 },
        { R"({"fps":null})", "ok", 60 },
        { R"({"fps":30})", "ok", 30 },
        { R"({"fps":30.0})", "fps must be a positive integer" },
        { R"({"fps":-1})", "fps must be a positive integer" },
        { R"({"fps":"30"})", "fps must be an integer" },
    };
    for (auto const& c : integers) {
        auto const fps = integer_arg(arguments(c.text), "fps", 60);
        EXPECT_EQ(outcome(fps), c.outcome) << c.text;
        if (fps) {
            EXPECT_EQ(*fps, c.fps) << c.text;
        }
    }
    EXPECT_EQ(outcome(bool_arg(arguments(R"({"include_cursor":"yes"})"), "include_cursor", false)), "include_cursor must be a boolean");
    EXPECT_EQ(outcome(string_arg(arguments(R"({"rect":[1]})"), "rect")), "rect must be a string");
    EXPECT_EQ(outcome(number_arg(arguments(R"({"duration_seconds":true})"), "duration_seconds", 5)), "duration_seconds must be a number");
    EXPECT_EQ(*number_arg(arguments(R"({"duration_seconds":null})"), "duration_seconds", 5), 5);
    // Members a tool does not read are ignored.
    EXPECT_EQ(*bool_arg(arguments(R"({"verbose":"x"})"), "include_cursor", true), true);
}

TEST(McpArguments, AnnotationsAreReadThenCountedThenChecked)
{
    // Builds a list of equal elements, with a comma before each but the first. The doubled braces
    // are literal braces to fmt.
    auto const many = [](int count, std::string_view element) {
        std::string list;
        for (int i = 0; i < count; ++i)
            list += fmt::format("{}{}", i ? "," : "", element);
        return fmt::format(R"({{"annotations":[{}]}})", list);
    };
    // Has the right members and types, so it passes the reading step; its x of 2 fails just the
    // later range check.
    std::string_view const bad = R"({"kind":"arrow","x":2,"y":0,"x2":1,"y2":1})";
    struct Case {
        std::string text;
        std::string_view outcome;
        std::size_t count = 0;
    };
    // Unlike a single member, the list itself may not be null, though an optional member inside an
    // element, such as color, may be. An arrow without its end point fits the schema and is
    // refused in the later check.
    Case const cases[] = {
        { "{}", "ok", 0 },
        { R"({"annotations":[]})", "ok", 0 },
        { R"({"annotations":null})", "annotations do not match the tool schema" },
        { R"({"annotations":[{"kind":"text","x":0.5}]})", "annotations do not match the tool schema" },
        { R"({"annotations":[{"kind":"rectangle","x":0,"y":0,"width":0.5,"height":0.5,"opacity":0.2,"color":null}]})", "ok", 1 },
        { R"({"annotations":[{"kind":"arrow","x":0,"y":0}]})", "arrow annotations require x2 and y2" },
        { many(100, R"({"kind":"number","x":0.5,"y":0.5,"number":7})"), "ok", 100 },
        // The count is checked before any annotation is.
        { many(101, bad), "at most 100 annotations may be rendered at once" },
        { many(100, bad), "annotation x must be normalized between zero and one" },
    };
    for (auto const& c : cases) {
        auto const annotations = parse_annotations(arguments(c.text));
        // The text is cut to 80 characters, as a list of 100 elements would drown the failure
        // message.
        EXPECT_EQ(outcome(annotations), c.outcome) << c.text.substr(0, 80);
        if (annotations) {
            EXPECT_EQ(annotations->size(), c.count);
        }
    }
}

TEST(McpArguments, OutputPathsAreAbsoluteWithTheirExtension)
{
    struct Case {
        std::string_view path;
        std::string_view outcome;
    };
    // The extension is compared whole and without regard to case. ".png" alone is a dot file with
    // no extension, so it is refused.
    Case const cases[] = {
        { "/tmp/a.png", "ok" },
        { "/tmp/a.PNG", "ok" },
        { "/tmp/a.jpg", "output_path must use the .png extension" },
        { "/tmp/.png", "output_path must use the .png extension" },
        { "/tmp/a.pngg", "output_path must use the .png extension" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(outcome(check_output_extension(c.path, "png")), c.outcome) << c.path;

    // The string is allocated by the C library and must be freed by the caller.
    char* working = ::get_current_dir_name();
    ASSERT_TRUE(working);
    EXPECT_EQ(*absolute_path("out.png"), std::filesystem::path(working) / "out.png");
    // A path that is already absolute comes back as written; its ".." is not folded.
    EXPECT_EQ(*absolute_path("/x/../out.png"), "/x/../out.png");
    std::free(working);
}

TEST(McpArguments, RectsAreCheckedAndWrittenInTheShortestForm)
{
    // Spaces around components are dropped and numbers rewritten, so 20.50 becomes 20.5 and 1e3
    // becomes 1000. "nan" is refused for not being finite.
    EXPECT_EQ(*rect_arg(arguments(R"({"rect":" 10 , 20.50, 1440, 900 "})")), "10,20.5,1440,900");
    EXPECT_EQ(*rect_arg(arguments(R"({"rect":"-1920,0,0.5,1e3"})")), "-1920,0,0.5,1000");
    EXPECT_EQ(outcome(rect_arg(arguments(R"({"rect":"nan,0,10,10"})"))), "rect components must be finite numbers");
    EXPECT_EQ(outcome(rect_arg(arguments(R"({"rect":5})"))), "rect must be a string");
}

}
}
