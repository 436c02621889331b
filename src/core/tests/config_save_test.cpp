/*
 * Pins down what saving leaves on disk: the exact JSON text, the file and directory modes, and the
 * state after a refusal. The tests enter at three depths. write_preferences only turns a record
 * into text, Preferences::save adds the directory, the checks and the version, and
 * write_atomically puts text in place of a target. Directories are derived from HOME, which
 * belongs to the whole process, so a test holds its TempHome or ScopedHome while it makes these
 * calls.
 */
#include "core/config/directories.hpp"
#include "core/config/preferences.hpp"
#include "core/config/preferences_json.hpp"
#include "core/config/write_atomically.hpp"
#include "core/json/parse.hpp"

#include "support/support.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmox_core::config {
namespace {

namespace fs = std::filesystem;
using velmox::test::read_file;
using velmox::test::TempDir;
using velmox::test::TempHome;
using velmox::test::write_file;

// If stat fails, the test is marked as failed and the zeroed status gives 0, which matches none of
// the modes expected here.
unsigned mode_of(fs::path const& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Hidden names are listed too, so a temporary file left behind shows up even if its name starts
// with a dot.
std::vector<std::string> names_in(fs::path const& directory)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// Sets HOME for the scope, or removes it; restores it afterwards.
class ScopedHome {
public:
    // A null value removes the variable, while an empty string sets it to nothing; the tests need
    // both states.
    explicit ScopedHome(char const* value)
    {
        // The text is copied before the change, because the pointer from getenv may no longer be
        // valid after setenv or unsetenv.
        if (char const* home = std::getenv("HOME"))
            m_previous = home;
        if (value)
            setenv("HOME", value, 1);
        else
            unsetenv("HOME");
    }
    // Also runs when a failed ASSERT leaves the test early, so the next test finds the former
    // HOME.
    ~ScopedHome()
    {
        if (m_previous)
            setenv("HOME", m_previous->c_str(), 1);
        else
            unsetenv("HOME");
    }

private:
    // Empty if HOME was not set at all, which is not the same as set to an empty string.
    std::optional<std::string> m_previous;
};

// Compared byte for byte, so member order, two-space indentation, unescaped symbols and the
// missing newline at the end are all part of the format. A new preference or a changed default has
// to be entered here as well.
constexpr std::string_view default_file = R"({
  "version": 2,
  "onboarding": {
    "completed": false
  },
  "filename_template": "{timestamp}-{app}-{hash}.{ext}",
  "display_name_template": "{app} — {date:%b %-d, %Y} at {time:%-I:%M %p}",
  "color_scheme": "Velmox",
  "shortcuts": {
    "capture": "⌃⇧4",
    "record": "⌃⇧5",
    "gallery": "⌃⇧6",
    "editor": {}
  },
  "capture": {
    "include_cursor_in_stills": false,
    "include_cursor_in_recordings": true,
    "open_editor_after_capture": true,
    "countdown_seconds": 3
  },
  "screenshots": {
    "directory": null
  },
  "delivery": {
    "copy_to_clipboard": true,
    "save_to_file": false,
    "output_directory": null,
    "upload_on_save": false,
    "use_custom_upload_script": false
  },
  "share_expiration_seconds": null,
  "cloud": {
    "enabled": false,
    "api_base_url": "@ORIGIN@",
    "development_token": null,
    "oauth_client_id": null
  },
  "retention": {
    "max_entries": null,
    "max_age_days": null,
    "max_bytes": null
  },
  "notifications": true,
  "update_channel": "stable",
  "privacy": {
    "analytics": false,
    "crash_reporting": false,
    "include_window_titles": true
  }
})";

std::string expected_default_file()
{
    std::string text(default_file);
    // The 8 is the length of "@ORIGIN@". The marker has to be in the text, as replace throws if
    // find returns npos.
    text.replace(text.find("@ORIGIN@"), 8, production_api_origin());
    return text;
}

// The directory is opened to 0755 beforehand, so finding 0700 afterwards shows that save tightens
// a directory that already exists, not only one it makes.
TEST(ConfigSave, WritesTheDefaultsPrivatelyInTheirExactForm)
{
    TempHome home;
    auto const support = home.support_directory();
    fs::create_directories(support);
    ::chmod(support.c_str(), 0755);

    ASSERT_TRUE(Preferences {}.save());
    auto const path = support / "config.json";
    EXPECT_EQ(read_file(path), expected_default_file());
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(support), 0700u);
    // Only the file itself: no temporary file stays behind.
    EXPECT_EQ(names_in(support), std::vector<std::string> { "config.json" });

    auto const loaded = Preferences::load();
    ASSERT_TRUE(loaded) << loaded.error().full();
    EXPECT_EQ(*loaded, Preferences {});
}

// Goes straight to write_preferences, which does not validate: version 1 and an age limit of -3
// days are written as they stand.
TEST(ConfigSave, WritesEveryMemberAndKeepsUnknownOnesAfterPrivacy)
{
    Preferences preferences;
    preferences.version = 1;
    preferences.shortcuts.editor = { { "undo", "\u2318Z" }, { "Redo", "\"\\\x01" } };
    preferences.screenshots.directory = "/home/me/Pictures/screenshots";
    preferences.retention.max_age_days = -3;
    preferences.share_expiration_seconds = 86400;
    preferences.update_channel = UpdateChannel::Beta;
    preferences.other_members = {
        { "zz", json::Value(json::Object { { "b", 1 }, { "a", json::Array { 1.5, json::Object { { "d", true }, { "c", nullptr } } } } }) },
        { "Z", json::Value(-7) },
    };
    auto const written = write_preferences(preferences);
    ASSERT_TRUE(written);
    // The version is written as stored; raising it is the saver's business.
    EXPECT_TRUE(written->starts_with("{\n  \"version\": 1,\n"));
    EXPECT_NE(written->find(R"(    "editor": {
      "Redo": "\"\\\u0001",
      "undo": "⌘Z"
    }
  },)"), std::string::npos) << *written;
    EXPECT_NE(written->find("\"directory\": \"/home/me/Pictures/screenshots\""), std::string::npos);
    EXPECT_NE(written->find("\"max_age_days\": -3,"), std::string::npos);
    EXPECT_NE(written->find("\"share_expiration_seconds\": 86400,"), std::string::npos);
    EXPECT_NE(written->find("\"update_channel\": \"beta\","), std::string::npos);
    EXPECT_TRUE(written->ends_with(R"(    "include_window_titles": true
  },
  "Z": -7,
  "zz": {
    "a": [
      1.5,
      {
        "c": null,
        "d": true
      }
    ],
    "b": 1
  }
})")) << *written;

    // What is written reads back as the same record, its unknown objects now sorted.
    auto document = json::parse(*written);
    ASSERT_TRUE(document && document->as_object());
    auto read = read_preferences(*document->as_object());
    // Even the -3 counts as readable; reading checks only the type, and the range is left to
    // validation.
    EXPECT_TRUE(read.invalid_members.empty());
    auto expected = preferences;
    expected.other_members["zz"] = json::Object { { "a", json::Array { 1.5, json::Object { { "c", nullptr }, { "d", true } } } }, { "b", 1 } };
    EXPECT_TRUE(read.preferences == expected);
}

// Older versions are raised, but a 3 stays 3, so saving does not lower the number of a newer
// layout.
TEST(ConfigSave, RaisesTheVersionToTwo)
{
    TempHome home;
    for (auto [version, written] : { std::pair { 1, 2 }, { 2, 2 }, { 3, 3 } }) {
        Preferences preferences;
        preferences.version = static_cast<std::uint64_t>(version);
        ASSERT_TRUE(preferences.save());
        EXPECT_TRUE(read_file(home.support_directory() / "config.json").starts_with(fmt::format("{{\n  \"version\": {},\n", written)));
    }
}

// Shows the order of steps inside save: the directory is made and set to 0700 first, then the
// record is checked, and nothing is written if the check fails.
TEST(ConfigSave, RefusesInvalidPreferencesAfterClosingTheDirectory)
{
    TempHome home;
    Preferences preferences;
    preferences.retention.max_entries = 0;
    auto const saved = preferences.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "retention max_entries must be between 1 and 100000");
    EXPECT_EQ(mode_of(home.support_directory()), 0700u);
    EXPECT_TRUE(fs::is_empty(home.support_directory()));
}

// The byte 0xFF does not occur in UTF-8, yet a path can hold it. The first save provides a file,
// so the test can show that the refusal leaves it untouched.
TEST(ConfigSave, RefusesPathsThatAreNotUtf8)
{
    TempHome home;
    ASSERT_TRUE(Preferences {}.save());
    auto const before = read_file(home.support_directory() / "config.json");
    Preferences preferences;
    preferences.delivery.output_directory = fs::path("/tmp/\xFF");
    auto const saved = preferences.save();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "path contains invalid UTF-8 characters");
    EXPECT_EQ(read_file(home.support_directory() / "config.json"), before);
}

TEST(ConfigSave, ReportsDirectoriesThatCannotBeMade)
{
    TempHome home;
    // A file where the Library folder should be.
    write_file(home.path() / "Library", "");
    auto const saved = Preferences {}.save();
    ASSERT_FALSE(saved);
    // The message names the full directory that was asked for, not the folder on the way that
    // blocked it.
    EXPECT_EQ(saved.error().message, fmt::format("could not create {}", home.support_directory().string()));
    ASSERT_EQ(saved.error().causes.size(), 1u);
}

TEST(ConfigDirectories, FollowHome)
{
    TempHome home;
    EXPECT_EQ(app_support_dir().value(), home.path() / "Library/Application Support/Velmox");
    EXPECT_EQ(default_screenshot_directory().value(), home.path() / "Pictures/screenshots");
    // Asking for the paths must not create them. This has to come before the next call, which
    // does.
    EXPECT_FALSE(fs::exists(home.path() / "Library"));

    EXPECT_EQ(create_app_support_dir().value(), home.support_directory());
    EXPECT_EQ(mode_of(home.support_directory()), 0700u);
}

// Load has to fail here as well. Treating an unusable HOME like a missing file would hand back
// defaults as if all were well.
TEST(ConfigDirectories, RefuseAMissingEmptyOrRelativeHome)
{
    struct Case {
        char const* home;
        std::string_view error;
    };
    Case const cases[] = {
        { nullptr, "HOME is not set" },
        { "", "HOME is not set" },
        { "relative/home", "HOME is not an absolute path: relative/home" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.home ? c.home : "(unset)");
        // Ends with each round, so HOME is restored before the next case changes it.
        ScopedHome home(c.home);
        for (auto const& result : { app_support_dir(), default_screenshot_directory() }) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, c.error);
        }
        auto const saved = Preferences {}.save();
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message, c.error);
        auto const loaded = Preferences::load();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message, c.error);
    }
}

// The first write has to make both parent folders, the second has to replace an existing file.
TEST(ConfigWriteAtomically, ReplacesTheTargetAndMakesMissingParents)
{
    TempDir dir;
    auto const target = dir / "a/b/state.json";
    ASSERT_TRUE(write_atomically(target, "one"));
    ASSERT_TRUE(write_atomically(target, "two"));
    EXPECT_EQ(read_file(target), "two");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(names_in(dir / "a/b"), std::vector<std::string> { "state.json" });
}

// Follows the steps in order: finding the parent, creating it, then replacing the target.
TEST(ConfigWriteAtomically, ReportsEachFailingStep)
{
    TempDir dir;
    write_file(dir / "file", "");
    // A non-empty directory cannot be replaced by a file.
    fs::create_directories(dir / "busy/inside");

    // A bare file name has an empty parent path and is refused, not written to the working
    // directory.
    auto const no_parent = write_atomically("state.json", "x");
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().message, "preferences path has no parent: state.json");

    auto const no_directory = write_atomically(dir / "file/state.json", "x");
    ASSERT_FALSE(no_directory);
    EXPECT_EQ(no_directory.error().message, fmt::format("could not create {}", (dir / "file").string()));

    auto const no_replace = write_atomically(dir / "busy", "x");
    ASSERT_FALSE(no_replace);
    EXPECT_EQ(no_replace.error().message, fmt::format("could not replace {}", (dir / "busy").string()));
    ASSERT_EQ(no_replace.error().causes.size(), 1u);
    EXPECT_TRUE(fs::is_directory(dir / "busy/inside"));
    // The parent of "busy" is this directory, so a temporary file left by the failed replacement
    // would be listed here.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string> { "busy", "file" }));
}

}
}
