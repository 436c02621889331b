/*
 * Runs tables of inputs through the shortcut parser, the filter for repeated hot key presses and
 * the launcher of capture child processes. Shortcut text goes from its symbol form to a checked
 * key, then through the check of a whole section, and separately to a menu key equivalent. The
 * press and child tests hand an AgentState to the code under test; the press rows share one state,
 * so their order matters, while the child rows get a new one for each script.
 */
#include "app/agent/children.hpp"
#include "app/agent/hot_keys.hpp"
#include "app/agent/shortcuts.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

namespace velmox::agent {
namespace {

using namespace std::chrono_literals;

TEST(Shortcuts, SymbolFormBecomesThePlusForm)
{
    struct Case {
        std::string_view shortcut;
        std::string_view plus;
    };
    Case const cases[] = {
        { "\u2303\u21E74", "control+shift+4" },
        { "\u2318\u21E7F1", "super+shift+F1" },
        // The key's name is joined again around symbols and spaces.
        { " \u2318\u21E7F 1 ", "super+shift+F1" },
        { "F\u23181", "super+F1" },
        { "\u21E7\u2303\u21E74", "shift+control+4" },
        { "\u2303\u21E7", "control+shift" },
        { "  control+shift+4 ", "control+shift+4" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shortcut_to_text(c.shortcut), c.plus) << c.shortcut;
}

TEST(Shortcuts, ChecksGiveTheHotKeyOrTheMessage)
{
    struct Case {
        std::string_view text;
        std::optional<HotKey> key;
        // Compared when key is empty; rows that expect a key leave it blank.
        std::string_view error;
    };
    // The modifiers form a mask, so their order and repeats do not matter, and "4" and "Digit4"
    // give the same key. Shift alone is not enough of a modifier. The key must come last, which is
    // why "control+4+shift" is invalid, and function keys run from F1 to F24, with F0 and F25 just
    // outside. A quote inside the text is escaped in the message.
    Case const cases[] = {
        { "\u2303\u21E74", HotKey { Control | Shift, "4" }, "" },
        { "control+shift+4", HotKey { Control | Shift, "4" }, "" },
        { "Ctrl + Shift + Digit4", HotKey { Control | Shift, "4" }, "" },
        { "\u21E7\u23034", HotKey { Control | Shift, "4" }, "" },
        { "cmdOrCtrl+alt+KeyK", HotKey { Command | Option, "k" }, "" },
        { "super+shift+shift+F24", HotKey { Command | Shift, "F24" }, "" },
        { "\u2325NumPadAdd", HotKey { Option, "KP_Add" }, "" },
        { "\u2325Num7", HotKey { Option, "KP_7" }, "" },
        { "\u2303ArrowUp", HotKey { Control, "Up" }, "" },
        { "\u2303PauseBreak", HotKey { Control, "Pause" }, "" },
        { "\u2303`", HotKey { Control, "grave" }, "" },
        { "\u21E74", std::nullopt, "the capture shortcut must include Control, Option, or Command" },
        { "4", std::nullopt, "the capture shortcut must include Control, Option, or Command" },
        // The modifier check comes first.
        { "VolumeUp", std::nullopt, "the capture shortcut must include Control, Option, or Command" },
        { "\u2318VolumeUp", std::nullopt, "the capture shortcut cannot use a media or volume key" },
        { "control+MediaTrackPrevious", std::nullopt, "the capture shortcut cannot use a media or volume key" },
        { "\u2303\u21E7", std::nullopt, "invalid capture shortcut \"\u2303\u21E7\"" },
        { "control+4+shift", std::nullopt, "invalid capture shortcut \"control+4+shift\"" },
        { "control++4", std::nullopt, "invalid capture shortcut \"control++4\"" },
        { "control+F25", std::nullopt, "invalid capture shortcut \"control+F25\"" },
        { "control+F0", std::nullopt, "invalid capture shortcut \"control+F0\"" },
        { "shift", std::nullopt, "invalid capture shortcut \"shift\"" },
        { "control+\"", std::nullopt, "invalid capture shortcut \"control+\\\"\"" },
    };
    for (auto const& c : cases) {
        // The first argument is the shortcut's name as the messages print it.
        auto const key = check_shortcut("capture", c.text);
        if (!c.key) {
            ASSERT_FALSE(key) << c.text;
            EXPECT_EQ(key.error().full(), c.error);
            continue;
        }
        // The streamed text is evaluated only when the assertion fails, so error() is not called
        // on a result that holds a key.
        ASSERT_TRUE(key) << c.text << ": " << key.error().full();
        EXPECT_EQ(*key, *c.key) << c.text;
    }
}

TEST(Shortcuts, TheSectionFailsAsAWhole)
{
    struct Case {
        std::string_view capture, record, gallery;
        std::string_view error;
    };
    Case const cases[] = {
        { "\u2303\u21E74", "\u2303\u21E75", "\u2303\u21E76", "" },
        { "\u2303\u21E74", "Ctrl + Shift + Digit4", "\u2303\u21E76", "the record shortcut duplicates another Velmox shortcut" },
        { "\u2303\u21E74", "\u2303\u21E75", "control+shift+digit5", "the gallery shortcut duplicates another Velmox shortcut" },
        { "\u21E74", "\u21E74", "\u21E74", "the capture shortcut must include Control, Option, or Command" },
        { "\u2303\u21E74", "\u2303\u21E75", "bogus", "invalid gallery shortcut \"bogus\"" },
    };
    for (auto const& c : cases) {
        velmox_core::config::ShortcutPreferences section;
        section.capture = c.capture;
        section.record = c.record;
        section.gallery = c.gallery;
        auto const validated = validate_shortcuts(section);
        if (c.error.empty()) {
            ASSERT_TRUE(validated) << validated.error().full();
            // Index 2 is the gallery. The text is kept as the user wrote it, symbols included, and
            // not turned into the plus form.
            EXPECT_EQ(validated->texts[2], c.gallery);
            continue;
        }
        ASSERT_FALSE(validated) << c.capture;
        EXPECT_EQ(validated.error().full(), c.error);
    }
}

TEST(Shortcuts, MenuKeyEquivalents)
{
    // These are AppKit's modifier flag bits, so control with shift is 262144 + 131072 = 393216.
    constexpr std::uint32_t shift = 1u << 17, control = 1u << 18, option = 1u << 19, command = 1u << 20;
    struct Case {
        std::optional<std::string_view> shortcut;
        std::optional<KeyEquivalent> equivalent;
    };
    // Space, Return and Tab become the characters they type, and letters are lower-cased because
    // shift is carried in the mask. A function key, two keys or no shortcut at all gives no
    // equivalent.
    Case const cases[] = {
        { "\u2303\u21E74", KeyEquivalent { "4", control | shift } },
        { "control+shift+Space", KeyEquivalent { " ", control | shift } },
        { "cmd+Return", KeyEquivalent { "\r", command } },
        { "meta+option+tab", KeyEquivalent { "\t", command | option } },
        { "super+K", KeyEquivalent { "k", command } },
        // Full Unicode lower-casing for a one-character key.
        { "super+\u00C9", KeyEquivalent { "\u00E9", command } },
        { "\u2318\u21E7F1", std::nullopt },
        { "control+a+b", std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(key_equivalent(c.shortcut), c.equivalent) << c.shortcut.value_or("none");
}

// The 300 ms run from the last accepted press of the same action, not from the last press. The one
// at 1300 ms passes although another was dropped at 1299 ms, because the accepted one was at 1000
// ms. Times are passed in, so nothing has to sleep.
TEST(HotKeys, RepeatedPressesWithin300msAreDropped)
{
    AgentState state("/bin/true");
    struct Press {
        AgentAction action;
        std::chrono::nanoseconds at;
        bool accepted;
    };
    Press const presses[] = {
        { AgentAction::Gallery, 1000ms, true },
        { AgentAction::Gallery, 1100ms, false },
        { AgentAction::Capture, 1120ms, true }, // each action on its own
        { AgentAction::Gallery, 1250ms, false },
        { AgentAction::Gallery, 1299ms, false },
        { AgentAction::Gallery, 1300ms, true }, // exactly 300 ms counts
        { AgentAction::Gallery, 1200ms, false }, // the clock going back
        { AgentAction::Gallery, 1610ms, true },
    };
    for (auto const& press : presses)
        EXPECT_EQ(accept_press(state, press.action, press.at), press.accepted) << action_name(press.action) << " at " << press.at.count();
}

TEST(DelegatedCapture, TheChildsOutputBecomesTheMessage)
{
    std::string const long_error(10000, 'e');
    struct Case {
        std::string_view name;
        std::string script;
        std::string error; // empty: success
    };
    // Standard error is preferred and standard output is used when it is empty, with surrounding
    // white space removed. Trimming comes before the cut: the newline in front of the 10000
    // letters costs nothing, and 8192 letters remain. The large outputs need a parent that drains
    // both streams while the child runs, since waiting for the exit first would deadlock.
    Case const cases[] = {
        { "silent failure", "exit 1", "Velmox capture failed (exit status: 1): " },
        { "stderr first", "echo out; echo ' err ' >&2; exit 3", "Velmox capture failed (exit status: 3): err" },
        { "stdout otherwise", "printf '  only out\\n'; exit 2", "Velmox capture failed (exit status: 2): only out" },
        { "cut to 8192 characters", fmt::format("printf '\\n{}' >&2; exit 1", long_error),
            fmt::format("Velmox capture failed (exit status: 1): {}", long_error.substr(0, 8192)) },
        // Several pipe buffers on both streams must not block the child.
        { "success with output", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; exit 0", "" },
        { "killed", "kill -9 $$", "Velmox capture failed (signal: 9 (SIGKILL)): " },
        { "environment", "echo \"$VELMOX_AUTOMATION_CAPTURE $VELMOX_AGENT_PID\" >&2; exit 1",
            fmt::format("Velmox capture failed (exit status: 1): 1 {}", ::getpid()) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState state("/bin/sh");
        auto const result = run_delegated_capture(state, AgentAction::Capture, { "-c", c.script });
        // The child must be off the list by the time the call returns, whether it succeeded,
        // failed or was killed.
        EXPECT_TRUE(state.children.empty());
        if (c.error.empty()) {
            EXPECT_TRUE(result) << result.error().full();
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().full(), c.error);
    }
}

// An executable that cannot be started is told apart from one that ran and failed: the message has
// the system's reason and no exit status.
TEST(DelegatedCapture, ASpawnFailureNamesTheAction)
{
    AgentState state("/nonexistent/velmox");
    auto const result = run_delegated_capture(state, AgentAction::Record, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full(), "could not launch Velmox action Record: No such file or directory");
}

}
}
