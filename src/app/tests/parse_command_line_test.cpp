/*
 * Feeds argument lists to parse_arguments and checks which of two outcomes comes back: a filled
 * Cli to run, or a ParseExit with a status and the text meant for standard output and standard
 * error. Since that text is returned and not printed, the tests need no child process. Good
 * command lines are compared as whole Cli values, usage errors by fragments of their text, and
 * help by its opening, its order and the equality of its various spellings. The removal of
 * serial-number arguments is tested through the parser and also on its own.
 */
#include "app/cli/parse_command_line.hpp"
#include "app/cli/psn.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace velmox::cli {
namespace {

// Puts a program path in front, since the parser takes the list as main receives it and does not
// read the first entry as an argument. Without it the first real argument of a row would be lost.
std::vector<std::string> command_line(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "/Applications/Velmox.app/Contents/MacOS/velmox");
    return arguments;
}

// Leaves the root options at their defaults, so a subcommand option that ended up in the root
// fields would make the comparison fail.
Cli with_command(Command command)
{
    Cli cli;
    cli.command = std::move(command);
    return cli;
}

// Fills in the built-in origins, which are what a login without --url and --auth-url must carry.
Cloud::Login login(std::string client_id, std::vector<std::string> scopes)
{
    return { VELMOX_CLOUD_API_ORIGIN, VELMOX_CLOUD_WEB_ORIGIN, std::move(client_id), std::move(scopes) };
}

TEST(ParseCommandLine, GoodCommandLines)
{
    struct Case {
        std::vector<std::string> arguments;
        Cli expected;
    };
    Cli root_flags;
    root_flags.capture = { true, true };
    // Filled by position: the last two flags stand for --annotate and --no-annotate, which are
    // stored apart. Here the first of them is set, in the shot below the second. Reordering the
    // bools in the struct would still compile but change what these rows expect.
    root_flags.delivery = { "/tmp/a.png", true, "echo", true, true, false };
    Shot shot_with_delivery { "0,0,10,10", { "out.png", true, {}, false, false, true } };
    // A frame rate of 0 gets through the parser, so code that uses the value cannot count on it
    // being positive.
    Record record_full { "1,2,3,4", 2.5, "take.mp4", true, 0, true, true, true, true, "say" };
    // The first row shows that no arguments at all is valid and gives a default Cli. 4294967295 is
    // the largest 32-bit unsigned value and is accepted for --fps; one more is refused in the
    // error table further down. Durations may use an exponent, so 1e3 is 1000 seconds. --set needs
    // neither a domain nor an origin, although both of those need --set.
    Case const cases[] = {
        { {}, Cli {} },
        { { "--instant", "--print-only", "--out", "/tmp/a.png", "--clipboard", "--script", "echo", "--cursor", "--annotate" },
            root_flags },
        { { "permission" }, with_command(Permission {}) },
        { { "permission", "--settings" }, with_command(Permission { true }) },
        { { "displays" }, with_command(Displays {}) },
        { { "doctor" }, with_command(Doctor {}) },
        { { "shot" }, with_command(Shot {}) },
        { { "shot", "--rect", "0,0,10,10", "--out", "out.png", "--clipboard", "--no-annotate" },
            with_command(shot_with_delivery) },
        // A negative origin is a value, not an option.
        { { "shot", "--rect", "-1512,0,10,10" }, with_command(Shot { "-1512,0,10,10", {} }) },
        { { "edit" }, with_command(Edit {}) },
        { { "mcp" }, with_command(Mcp {}) },
        { { "settings" }, with_command(Settings {}) },
        { { "agent" }, with_command(Agent {}) },
        { { "agent-capture" }, with_command(AgentCapture {}) },
        { { "annotate", "in.png" }, with_command(Annotate { "in.png", {}, false }) },
        { { "annotate", "in.png", "--out", "out.png", "--clipboard" }, with_command(Annotate { "in.png", "out.png", true }) },
        { { "record" }, with_command(Record {}) },
        { { "record", "--rect", "1,2,3,4", "--duration", "2.5", "--out", "take.mp4", "--gif", "--fps", "0", "--no-cursor",
              "--audio", "--no-clipboard", "--presenter", "--script", "say" },
            with_command(record_full) },
        { { "record", "--fps", "4294967295", "--duration", "1e3" },
            with_command(Record { .duration = 1000, .fps = 4294967295u }) },
        { { "cloud", "login", "--client-id", "abc" }, with_command(Cloud { login("abc", {}) }) },
        { { "cloud", "login", "--client-id", "abc", "--scope", "a", "--scope", "b" },
            with_command(Cloud { login("abc", { "a", "b" }) }) },
        { { "cloud", "login", "--client-id", "c", "--url", "http://127.0.0.1:8787", "--auth-url", "http://127.0.0.1:5173" },
            with_command(Cloud { Cloud::Login { "http://127.0.0.1:8787", "http://127.0.0.1:5173", "c", {} } }) },
        { { "cloud", "logout" }, with_command(Cloud { Cloud::Logout {} }) },
        { { "cloud", "disable" }, with_command(Cloud { Cloud::Disable {} }) },
        { { "cloud", "upload", "a.png" }, with_command(Cloud { Cloud::Upload { "a.png", {} } }) },
        { { "cloud", "upload", "a.png", "--capture-id", "id-1" }, with_command(Cloud { Cloud::Upload { "a.png", "id-1" } }) },
        { { "cloud", "features" }, with_command(Cloud { Cloud::Features {} }) },
        { { "cloud", "share-settings" }, with_command(Cloud { Cloud::ShareSettings {} }) },
        { { "cloud", "share-settings", "--set" }, with_command(Cloud { Cloud::ShareSettings { true, {}, {} } }) },
        { { "cloud", "share-settings", "--set", "--custom-domain", "shots.example.com", "--fallback-origin", "https://x.example" },
            with_command(Cloud { Cloud::ShareSettings { true, "shots.example.com", "https://x.example" } }) },
        { { "cloud", "status" }, with_command(Cloud { Cloud::Status {} }) },
        // Root options before a subcommand are accepted and do not reach it.
        { { "--clipboard", "shot" },
            [] {
                Cli cli = with_command(Shot {});
                // The flag lands in the root delivery, while the Shot beside it keeps its own
                // delivery at the defaults.
                cli.delivery.clipboard = true;
                return cli;
            }() },
        // A desktop launch's serial-number argument is dropped before parsing.
        { { "-psn_0_12345", "displays" }, with_command(Displays {}) },
    };
    for (auto const& c : cases) {
        auto outcome = parse_arguments(command_line(c.arguments));
        // Points into outcome, which therefore has to stay alive until the comparison is done. The
        // message in the assertion reads the ParseExit, and it is built only on failure, when the
        // variant holds that alternative.
        auto const* cli = std::get_if<Cli>(&outcome);
        ASSERT_NE(cli, nullptr) << ::testing::PrintToString(c.arguments) << ": " << std::get<ParseExit>(outcome).err;
        EXPECT_TRUE(*cli == c.expected) << ::testing::PrintToString(c.arguments);
    }
}

TEST(ParseCommandLine, UsageErrorsGoToStandardErrorWithStatus2)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string_view message; // part of the error line
        // Tells which level reported the error: a bad option after "shot" must show the usage of
        // shot, not that of the root.
        std::string_view usage;   // the usage line of the command at fault
    };
    // --instant is a root option and is refused once "shot" has been read, although root options
    // before a subcommand are fine. The "-1" for --fps is taken as its value and fails as a
    // number, not as an unknown option. 4294967296 is one past the 32-bit range and must be
    // reported, not wrapped to 0. Hexadecimal is refused for floats and integers alike.
    Case const cases[] = {
        { { "--annotate", "--no-annotate" }, "excludes", "Usage: velmox [OPTIONS]" },
        { { "shot", "--annotate", "--no-annotate" }, "excludes", "Usage: velmox shot [OPTIONS]" },
        { { "--bogus" }, "--bogus", "Usage: velmox [OPTIONS]" },
        { { "snap" }, "snap", "Usage: velmox [OPTIONS]" },
        { { "shot", "--instant" }, "--instant", "Usage: velmox shot [OPTIONS]" },
        { { "displays", "doctor" }, "doctor", "Usage: velmox displays" },
        { { "shot", "--rect" }, "--rect", "Usage: velmox shot [OPTIONS]" },
        { { "record", "--duration", "soon" }, "invalid value 'soon' for '--duration <SECONDS>': invalid float literal",
            "Usage: velmox record [OPTIONS]" },
        { { "record", "--duration", "0x10" }, "invalid float literal", "Usage: velmox record" },
        { { "record", "--fps", "-1" }, "invalid value '-1' for '--fps <FPS>'", "Usage: velmox record" },
        { { "record", "--fps", "4294967296" }, "number too large", "Usage: velmox record" },
        { { "record", "--fps", "0x10" }, "invalid digit", "Usage: velmox record" },
        { { "annotate" }, "FILE is required", "Usage: velmox annotate [OPTIONS] FILE" },
        { { "cloud", "login" }, "--client-id is required", "Usage: velmox cloud login [OPTIONS]" },
        // Each --scope takes exactly one value; a second word is not another scope.
        { { "cloud", "login", "--client-id", "c", "--scope", "a", "b" }, "b", "Usage: velmox cloud login" },
        { { "cloud", "upload" }, "PNG is required", "Usage: velmox cloud upload" },
        { { "cloud", "share-settings", "--custom-domain", "x.example" }, "--custom-domain requires --set",
            "Usage: velmox cloud share-settings" },
        { { "cloud", "share-settings", "--fallback-origin", "x.example" }, "--fallback-origin requires --set",
            "Usage: velmox cloud share-settings" },
        { { "cloud", "logout", "status" }, "status", "Usage: velmox cloud logout" },
        { { "help", "snap" }, "unrecognized subcommand 'snap'", "Usage: velmox help" },
    };
    for (auto const& c : cases) {
        auto outcome = parse_arguments(command_line(c.arguments));
        auto const* exit = std::get_if<ParseExit>(&outcome);
        ASSERT_NE(exit, nullptr) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(exit->status, 2) << ::testing::PrintToString(c.arguments);
        // Nothing may reach standard output, where a caller reading the program's results would
        // take it for data.
        EXPECT_EQ(exit->out, "");
        EXPECT_TRUE(exit->err.starts_with("error: ")) << exit->err;
        EXPECT_NE(exit->err.find(c.message), std::string::npos) << exit->err;
        EXPECT_NE(exit->err.find(c.usage), std::string::npos) << exit->err;
    }
}

// Returns the help text, or a marker when the outcome is a parsed command, has a nonzero status or
// wrote to standard error. Two failed calls would return the same marker and compare equal, so the
// tests also check the wording of one text before using it as the reference for other spellings.
std::string help_of(std::vector<std::string> arguments)
{
    auto outcome = parse_arguments(command_line(std::move(arguments)));
    auto const* exit = std::get_if<ParseExit>(&outcome);
    if (!exit || exit->status != 0 || !exit->err.empty())
        return "<not help>";
    return exit->out;
}

TEST(ParseCommandLine, HelpGoesToStandardOutputWithStatus0)
{
    auto root = help_of({ "--help" });
    EXPECT_TRUE(root.starts_with("Screenshots and screen recording for Linux\nUsage: velmox [OPTIONS] [SUBCOMMAND]\n")) << root;
    EXPECT_EQ(help_of({ "-h" }), root);
    EXPECT_EQ(help_of({ "help" }), root);

    // Subcommands in the declared order; the internal ones are left out.
    std::vector<std::string_view> const listed = { "permission", "displays", "doctor", "shot", "edit", "mcp", "cloud",
        "annotate", "record", "help" };
    std::size_t position = 0;
    for (auto name : listed) {
        // The search starts at the previous match, so a name listed too early is not found. The
        // line break and two spaces in front and the space behind tie the match to a whole entry:
        // "agent" cannot match inside "agent-capture", nor a word inside a description.
        auto found = root.find(fmt::format("\n  {} ", name), position);
        ASSERT_NE(found, std::string::npos) << name;
        position = found;
    }
    for (auto hidden : { "settings", "agent", "agent-capture" })
        EXPECT_EQ(root.find(fmt::format("\n  {} ", hidden)), std::string::npos) << hidden;
    // The literals join into one line without a break, so the test also requires that long
    // descriptions are not wrapped.
    EXPECT_NE(root.find("Diagnose a failing launch. Writes to the log as well as stdout, so it is useful when started from "
                        "a file manager or a launcher where there is no terminal to read"),
        std::string::npos);

    auto record = help_of({ "record", "--help" });
    EXPECT_TRUE(record.starts_with("Record a region to MP4, and optionally to GIF\nUsage: velmox record [OPTIONS]\n")) << record;
    // The default frame rate is part of the help text, so changing it means changing this line.
    EXPECT_NE(record.find("--fps FPS=60"), std::string::npos) << record;
    EXPECT_EQ(help_of({ "help", "record" }), record);
    EXPECT_EQ(help_of({ "record", "-h" }), record);

    auto login = help_of({ "cloud", "login", "--help" });
    EXPECT_TRUE(login.find("Usage: velmox cloud login [OPTIONS]") != std::string::npos) << login;
    // "help" works at the root and inside a command group, and both must give the text that --help
    // gives.
    EXPECT_EQ(help_of({ "cloud", "help", "login" }), login);
    EXPECT_EQ(help_of({ "help", "cloud", "login" }), login);

    // Hidden commands still have their help.
    EXPECT_TRUE(help_of({ "agent", "--help" }).starts_with("Internal resident menu-bar mode\n"));
}

TEST(ParseCommandLine, CloudWithoutSubcommandPrintsItsHelpAsAUsageError)
{
    auto outcome = parse_arguments(command_line({ "cloud" }));
    auto const* exit = std::get_if<ParseExit>(&outcome);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->status, 2);
    EXPECT_EQ(exit->out, "");
    // The same text that --help sends to standard output with status 0 goes to standard error here
    // with status 2, because a command is still missing.
    EXPECT_EQ(exit->err, help_of({ "cloud", "--help" }));
}

TEST(StripPsnArguments, DropsSerialNumberArgumentsOnly)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> expected;
    };
    // The prefix is matched with case and only at the start of an argument, so -PSN_1 and x-psn_1
    // stay. What remains keeps its order: of four arguments after the program name, dropping
    // -psn_1 and -psn_2 leaves doctor and --x. An empty list must come back empty, although it has
    // no program name to skip.
    Case const cases[] = {
        { { "velmox" }, { "velmox" } },
        { { "velmox", "-psn_0_4711" }, { "velmox" } },
        // Exactly the five characters count; four do not.
        { { "velmox", "-psn_", "-psn" }, { "velmox", "-psn" } },
        { { "velmox", "-psn_1", "doctor", "-psn_2", "--x" }, { "velmox", "doctor", "--x" } },
        { { "velmox", "--psn_1", "-PSN_1", "x-psn_1" }, { "velmox", "--psn_1", "-PSN_1", "x-psn_1" } },
        // Bytes that are not UTF-8 after the prefix still make a serial-number argument.
        { { "velmox", "-psn_\xff\xfe" }, { "velmox" } },
        // The program name is never an argument to drop.
        { { "-psn_0" }, { "-psn_0" } },
        { {}, {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(strip_psn_arguments(c.arguments), c.expected) << ::testing::PrintToString(c.arguments);
}

}
}
