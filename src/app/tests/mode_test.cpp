/*
 * Checks how a start of the program is sorted into agent or command line, from its arguments and
 * the path of its executable. The first test covers the path rule alone, the second how that rule
 * and the arguments work together. The paths are judged by their text, so none of them has to
 * exist.
 */
#include "app/agent/bundle.hpp"
#include "app/application/mode.hpp"

#include <gtest/gtest.h>

namespace velmox::application {
namespace {

TEST(BundleLocation, ExactNamesOnly)
{
    struct Case {
        std::string_view path;
        bool inside;
    };
    // The three folders right above the executable must be a name ending in ".app", then
    // "Contents", then "MacOS", with case respected. One folder more, such as "bin", breaks the
    // match; a relative path is fine.
    Case const cases[] = {
        { "/Applications/Velmox.app/Contents/MacOS/velmox", true },
        { "/work/build/Velmox.app/Contents/MacOS/velmox", true },
        { "Velmox.app/Contents/MacOS/velmox", true },
        { "/x/.app/Contents/MacOS/velmox", false }, // a dot file has no extension
        { "/x/Velmox.App/Contents/MacOS/velmox", false },
        { "/x/Velmox.app/contents/MacOS/velmox", false },
        { "/x/Velmox.app/Contents/macos/velmox", false },
        { "/x/Velmox.apps/Contents/MacOS/velmox", false },
        { "/x/Velmox/Contents/MacOS/velmox", false },
        { "/x/Velmox.app/Contents/MacOS/bin/velmox", false },
        { "/usr/local/bin/velmox", false },
        { "Contents/MacOS/velmox", false },
        { "MacOS/velmox", false },
        { "velmox", false },
        { "/", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(agent::is_inside_app_bundle(c.path), c.inside) << c.path;
}

TEST(ChooseMode, AgentForDesktopLaunchesAndBareBundleStarts)
{
    std::filesystem::path const bundled = "/Applications/Velmox.app/Contents/MacOS/velmox";
    std::filesystem::path const loose = "/usr/local/bin/velmox";
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::filesystem::path> executable;
        Mode mode;
    };
    // An unknown executable settles it first: command line. Otherwise a start whose arguments
    // after the name all begin with "-psn_" is the agent anywhere, and one with no arguments is
    // the agent only inside a bundle. Any other argument, even a bare "-psn", means command line.
    // An empty list counts as having no arguments.
    Case const cases[] = {
        { { "velmox" }, bundled, Mode::Agent },
        { { "velmox" }, loose, Mode::CommandLine }, // the root interactive capture
        { { "velmox", "doctor" }, bundled, Mode::CommandLine },
        // A desktop launch becomes the agent wherever the executable lies.
        { { "velmox", "-psn_0_4711" }, loose, Mode::Agent },
        { { "velmox", "-psn_0_1", "-psn_0_2" }, bundled, Mode::Agent },
        { { "velmox", "-psn_0_1", "doctor" }, bundled, Mode::CommandLine },
        { { "velmox", "-psn" }, bundled, Mode::CommandLine },
        // Without a known executable every start is a command line.
        { { "velmox" }, std::nullopt, Mode::CommandLine },
        { { "velmox", "-psn_0_1" }, std::nullopt, Mode::CommandLine },
        { {}, bundled, Mode::Agent },
    };
    for (auto const& c : cases) {
        // An unknown path is printed as a placeholder, so a failure message can be built for those
        // rows too.
        EXPECT_EQ(choose_mode(c.arguments, c.executable), c.mode)
            << ::testing::PrintToString(c.arguments) << " " << c.executable.value_or("<unknown>");
    }
}

}
}
