// What the executable maps: commands that need no heavy library start without it, and the
// modules that carry those libraries can be missing without breaking the rest.

#include "desktop_fixture.hpp"
#include "support/support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velmox::test::ProcessResult;
using velmox::test::TempDir;

constexpr char const* heavy_libraries[] = { "libavcodec", "libavformat", "libavdevice", "libavfilter", "libtesseract",
    "libwebkit2gtk", "libcurl", "libsecret", "libgtk-3", "libgdk-3", "libayatana-appindicator", "libcairo", "libpango",
    "libharfbuzz", "libfontconfig", "libfreetype", "libgio-2" };

std::map<std::string, std::optional<std::string>> capture_environment()
{
    // A failure at the top would otherwise show an alert that nobody answers.
    return { { "VELMOX_AUTOMATION_CAPTURE", "1" } };
}

// Every shared object the dynamic loader opened for the process and its children, as it
// reports them under LD_DEBUG=files (one file per process).
std::string loaded_objects(fs::path const& directory)
{
    std::string all;
    for (auto const& entry : fs::directory_iterator(directory))
        all += velmox::test::read_file(entry.path());
    return all;
}

class ModulesTest : public ::testing::Test {
protected:
    velmox_core::test::TwoMonitorDesktop desktop;
    velmox::test::TempHome home;
    TempDir folder;
};

TEST_F(ModulesTest, CommandsMapOnlyTheLibrariesTheyUse)
{
    struct Case {
        std::vector<std::string> arguments;
        bool maps_ffmpeg; // the recording is the check that the loader's report is read at all
    };
    auto const movie = (folder / "x.mp4").string();
    Case const cases[] = {
        { { "--help" }, false },
        { { "displays" }, false },
        { { "shot", "--rect", "0,0,64,64", "--out", (folder / "x.png").string() }, false },
        { { "record", "--duration", "1", "--rect", "0,0,64,64", "--out", movie }, true },
    };
    for (auto const& c : cases) {
        TempDir reports;
        auto environment = capture_environment();
        environment["LD_DEBUG"] = "files";
        environment["LD_DEBUG_OUTPUT"] = (reports / "ld").string();
        auto const result = velmox::test::run_velmox(c.arguments, { .environment = environment, .stderr_to_file = true });
        ASSERT_EQ(result.status, 0) << c.arguments[0] << ": " << result.err;
        auto const objects = loaded_objects(reports.path());
        if (c.maps_ffmpeg) {
            EXPECT_NE(objects.find("libavcodec"), std::string::npos) << objects;
            continue;
        }
        for (auto const* library : heavy_libraries)
            EXPECT_EQ(objects.find(library), std::string::npos) << c.arguments[0] << " maps " << library;
    }
}

TEST_F(ModulesTest, WithoutTheModulesOnlyWhatNeedsThemFails)
{
    // The built executable in a bundle of its own, whose Frameworks folder is empty.
    auto const bundle = folder / "Velmox.app" / "Contents";
    fs::create_directories(bundle / "MacOS");
    fs::create_directories(bundle / "Frameworks");
    auto const executable = bundle / "MacOS" / "velmox";
    fs::copy_file(velmox::test::velmox_executable(), executable);
    auto const run = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), executable.string());
        return velmox::test::run_process(arguments, { .environment = capture_environment(), .stderr_to_file = true });
    };

    for (auto const* command : { "displays", "permission" }) {
        auto const result = run({ command });
        EXPECT_EQ(result.status, 0) << command << ": " << result.err;
    }
    auto const shot = run({ "shot", "--rect", "0,0,64,64", "--out", (folder / "x.png").string() });
    EXPECT_EQ(shot.status, 0) << shot.err;
    EXPECT_TRUE(fs::exists(folder / "x.png"));

    auto const record = run({ "record", "--duration", "1", "--rect", "0,0,64,64", "--out", (folder / "x.mp4").string() });
    EXPECT_EQ(record.status, 1);
    EXPECT_TRUE(record.err.starts_with("Error: could not load VelmoxVideo: ")) << record.err;
    EXPECT_FALSE(fs::exists(folder / "x.mp4"));

    auto const overlay = run({ "--print-only" });
    EXPECT_EQ(overlay.status, 1);
    EXPECT_TRUE(overlay.err.starts_with("Error: could not load VelmoxInterface: ")) << overlay.err;

    auto const edit = run({ "edit" });
    EXPECT_EQ(edit.status, 1);
    EXPECT_TRUE(edit.err.starts_with("Error: could not load VelmoxEditorHost: ")) << edit.err;
}

// A fuzz harness is a test's entry point: it must not ship in the executable or a module.
TEST(ShippedFiles, CarryNoFuzzHarness)
{
    auto const executable = velmox::test::velmox_executable();
    std::vector<fs::path> files { executable };
    for (auto const& entry : fs::directory_iterator(executable.parent_path().parent_path() / "Frameworks"))
        if (entry.path().extension() == ".so")
            files.push_back(entry.path());
    ASSERT_GT(files.size(), 1u);
    for (auto const& file : files) {
        // Both the dynamic and the full symbol table: a harness linked in but not exported
        // still ships its code.
        auto const symbols = velmox::test::run_process({ "readelf", "--wide", "--symbols", file.string() });
        ASSERT_EQ(symbols.status, 0) << file;
        EXPECT_FALSE(symbols.out.contains("LLVMFuzzerTestOneInput")) << file;
    }
}

}
