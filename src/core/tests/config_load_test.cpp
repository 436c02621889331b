/*
 * Feeds whole files to the preference loader and checks three things after each load: the returned
 * record, the bytes left in config.json and the copies named "config.json.invalid-" beside it.
 * Preferences::load takes no path, so a TempHome has to be alive before the file is written and
 * until the last check. A table covers how much of a record survives each kind of input. The tests
 * after it take up missing and unreadable files, unknown members, how copies are named and
 * counted, and the rewriting of local cloud addresses.
 */
#include "core/config/preferences.hpp"
#include "core/config/preferences_json.hpp"
#include "core/config/quarantine.hpp"

#include "support/support.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fmt/core.h>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

namespace velmox_core::config {
namespace {

namespace fs = std::filesystem;
using velmox::test::read_file;
using velmox::test::TempDir;
using velmox::test::TempHome;
using velmox::test::write_file;

// Matches by prefix, so copies with a plain time stamp and copies with a suffix after it are both
// found. The directory has to exist, because the iterator throws otherwise.
std::vector<fs::path> copies_in(fs::path const& directory)
{
    std::vector<fs::path> copies;
    for (auto const& entry : fs::directory_iterator(directory)) {
        if (entry.path().filename().string().starts_with("config.json.invalid-"))
            copies.push_back(entry.path());
    }
    // Directory iteration has no defined order; sorting makes the result repeatable.
    std::ranges::sort(copies);
    return copies;
}

// Expected file text comes from the same writer that the product uses, so comparing with it shows
// which record was written, not that the format is right. If writing fails, the test is marked as
// failed and goes on with an empty string.
std::string serialized(Preferences const& preferences)
{
    auto text = write_preferences(preferences);
    EXPECT_TRUE(text);
    return text.value_or("");
}

// A cloud section that passes on its own, to see it survive a repair.
CloudPreferences signed_in_cloud()
{
    CloudPreferences cloud;
    cloud.enabled = true;
    cloud.api_base_url = "https://cloud.example.com:8443";
    cloud.oauth_client_id = "client-1";
    return cloud;
}

// Has to describe the same section as signed_in_cloud(): cases put this text into the input and
// the function's result into the expected record, so a change to one needs the same change in the
// other.
constexpr std::string_view signed_in_cloud_json = R"({"enabled":true,"api_base_url":"https://cloud.example.com:8443","oauth_client_id":"client-1"})";

// The name is only a view, so it has to point at text that outlives the table, such as a literal.
// The content is an owned string because some inputs are put together at run time.
struct Case {
    std::string_view name;
    std::string content;
    // Applied to a default-constructed record, so a case names only what differs from the
    // defaults.
    std::function<void(Preferences&)> expected; // changes from the defaults
    bool repaired; // quarantined and rewritten with the expected record
};

// Covers three depths of damage. Text that is not one JSON object loses everything, a member that
// cannot be read resets its section, and a record that reads but fails validation is rebuilt. The
// sign of a limit shows the difference: max_entries of -1 cannot be read as unsigned, so only
// retention resets and "Dark" stays, while max_age_days of -1 reads well, fails validation and
// takes the color scheme with it.
std::vector<Case> load_cases()
{
    auto const defaults = [](Preferences&) { };
    // "Dark" works as a marker. Where a repaired case has it in the input and expects it back,
    // only one section was lost; where such a case expects the defaults, the whole record was
    // dropped.
    auto const dark = [](Preferences& p) { p.color_scheme = "Dark"; };
    // Some rows need their numbers traced. A section given as an array fills its members in order,
    // so [true,false] sets the two cursor options and leaves the other two at their defaults,
    // while five values for four members are refused. In old layouts only the exact former
    // defaults disappear: with version 1, 500 entries and 2147483648 bytes become no limit but 30
    // days stays; with no version, 90 days goes but 40 entries stays. 4294967295 is the largest
    // countdown that fits, and one more resets the section.
    return {
        { "empty object", "{}", defaults, false },
        { "empty file", "", defaults, true },
        { "array", "[]", defaults, true },
        { "string", "\"config\"", defaults, true },
        { "trailing data", R"({"color_scheme":"Dark"} x)", defaults, true },
        { "trailing white space", "{\"color_scheme\":\"Dark\"} \n\t\r ", dark, false },
        { "invalid UTF-8", "{\"color_scheme\":\"\xFF\"}", defaults, true },
        { "nested too deep", R"({"extra":)" + std::string(200, '[') + std::string(200, ']') + "}", defaults, true },
        // One bad member spoils its whole section and nothing else.
        { "countdown as string", R"({"color_scheme":"Dark","capture":{"include_cursor_in_stills":true,"countdown_seconds":"5"}})", dark, true },
        { "countdown only", R"({"capture":{"countdown_seconds":5}})", [](Preferences& p) { p.capture.countdown_seconds = 5; }, false },
        { "countdown at u32 max", R"({"capture":{"countdown_seconds":4294967295}})", [](Preferences& p) { p.capture.countdown_seconds = 4294967295u; }, false },
        { "countdown above u32", R"({"color_scheme":"Dark","capture":{"countdown_seconds":4294967296}})", dark, true },
        { "countdown fraction", R"({"capture":{"countdown_seconds":3.0}})", defaults, true },
        { "countdown negative", R"({"capture":{"countdown_seconds":-1}})", defaults, true },
        { "negative unsigned limit", R"({"color_scheme":"Dark","retention":{"max_bytes":10,"max_entries":-1}})", dark, true },
        { "section of wrong type", R"({"color_scheme":"Dark","privacy":true})", dark, true },
        { "editor value not text", R"({"color_scheme":"Dark","shortcuts":{"capture":"x","editor":{"undo":1}}})", dark, true },
        { "section as array", R"({"capture":[true,false]})", [](Preferences& p) { p.capture.include_cursor_in_stills = true; p.capture.include_cursor_in_recordings = false; }, false },
        { "section array too long", R"({"capture":[true,false,true,3,5]})", defaults, true },
        { "unknown members", R"({"capture":{"countdown_seconds":4,"shutter":"loud"},"zeta":[1,2]})", [](Preferences& p) { p.capture.countdown_seconds = 4; p.other_members["zeta"] = json::Array { 1, 2 }; }, false },
        { "notifications not boolean", R"({"color_scheme":"Dark","notifications":"no"})", dark, true },
        { "share expiration of wrong type", R"({"color_scheme":"Dark","share_expiration_seconds":"3600"})", dark, true },
        { "share expiration", R"({"share_expiration_seconds":3600})", [](Preferences& p) { p.share_expiration_seconds = 3600; }, false },
        { "channel beta", R"({"update_channel":"beta"})", [](Preferences& p) { p.update_channel = UpdateChannel::Beta; }, false },
        { "channel as variant object", R"({"update_channel":{"beta":null}})", [](Preferences& p) { p.update_channel = UpdateChannel::Beta; }, false },
        { "channel capitalised", R"({"color_scheme":"Dark","update_channel":"Beta"})", dark, true },
        { "channel object with value", R"({"update_channel":{"beta":1}})", defaults, true },
        // Version 1 stored these limits by default; they mean no limit now. Nothing is written.
        { "version 1", R"({"version":1,"retention":{"max_entries":500,"max_age_days":30,"max_bytes":2147483648}})", [](Preferences& p) { p.retention.max_age_days = 30; }, false },
        { "no version", R"({"retention":{"max_entries":40,"max_age_days":90}})", [](Preferences& p) { p.retention.max_entries = 40; }, false },
        { "version 2 keeps limits", R"({"version":2,"retention":{"max_entries":500,"max_age_days":90}})", [](Preferences& p) { p.retention.max_entries = 500; p.retention.max_age_days = 90; }, false },
        { "version 3", R"({"version":3})", [](Preferences& p) { p.version = 3; }, false },
        // Any version that is not a non-negative integer counts as the legacy layout.
        { "version as text", R"({"version":"2","retention":{"max_entries":500}})", defaults, false },
        { "negative version", R"({"version":-2,"retention":{"max_bytes":2147483648}})", defaults, false },
        // Validation failures rebuild the record: only a valid cloud, the version and unknown members stay.
        { "version 0", fmt::format(R"({{"version":0,"color_scheme":"Dark","onboarding":{{"completed":true}},"cloud":{},"extra":null}})", signed_in_cloud_json), [](Preferences& p) { p.cloud = signed_in_cloud(); p.other_members["extra"] = nullptr; }, true },
        { "zero entries", fmt::format(R"({{"version":3,"color_scheme":"Dark","retention":{{"max_entries":0}},"cloud":{}}})", signed_in_cloud_json), [](Preferences& p) { p.version = 3; p.cloud = signed_in_cloud(); }, true },
        { "negative days", R"({"color_scheme":"Dark","retention":{"max_age_days":-1}})", defaults, true },
        { "invalid cloud", R"({"color_scheme":"Dark","cloud":{"api_base_url":"http://cloud.example.com"}})", defaults, true },
        // Only port 8787 on this machine is a development service.
        { "local port 8788", R"({"color_scheme":"Dark","cloud":{"api_base_url":"http://localhost:8788"}})", defaults, true },
    };
}

TEST(ConfigLoad, RepairsDamagedFilesAndKeepsTheirBytes)
{
    for (auto const& c : load_cases()) {
        SCOPED_TRACE(c.name);
        // A new home for each case keeps the copies of one case out of the count of the next.
        TempHome home;
        auto const support = home.support_directory();
        fs::create_directories(support);
        auto const path = support / "config.json";
        write_file(path, c.content);

        auto const loaded = Preferences::load();
        // A failed ASSERT ends the whole test, so the cases after it do not run; a failed EXPECT
        // lets the loop go on.
        ASSERT_TRUE(loaded) << loaded.error().full();
        Preferences expected;
        c.expected(expected);
        EXPECT_TRUE(*loaded == expected) << serialized(*loaded);

        auto const copies = copies_in(support);
        // The bytes have to stay even where the record differs from the text, as in "version 1",
        // whose dropped limits remain in the file.
        if (!c.repaired) {
            EXPECT_TRUE(copies.empty());
            EXPECT_EQ(read_file(path), c.content);
            continue;
        }
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(read_file(copies[0]), c.content);
        struct stat status {};
        ASSERT_EQ(::stat(copies[0].c_str(), &status), 0);
        // The mask removes the file type but keeps the set-id and sticky bits, so the copy has to
        // be readable and writable by its owner and carry nothing else.
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        EXPECT_EQ(read_file(path), serialized(expected));
    }
}

TEST(ConfigLoad, AMissingFileGivesTheDefaultsAndCreatesNothing)
{
    TempHome home;
    auto const loaded = Preferences::load();
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(*loaded == Preferences {});
    // Looks at the top folder instead of the file, so a load that merely made the directories
    // would fail too.
    EXPECT_FALSE(fs::exists(home.path() / "Library"));
}

TEST(ConfigLoad, ReportsAFileThatCannotBeRead)
{
    TempHome home;
    auto const path = home.support_directory() / "config.json";
    // Puts a directory at the path of the file itself. That is neither a missing file nor a
    // damaged one, so load has to return an error instead of defaults.
    fs::create_directories(path);
    auto const loaded = Preferences::load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, fmt::format("could not read {}", path.string()));
    EXPECT_EQ(loaded.error().causes, std::vector<std::string> { "Is a directory" });
}

TEST(ConfigLoad, UnknownMembersSurviveALoadAndASave)
{
    TempHome home;
    auto const path = home.support_directory() / "config.json";
    fs::create_directories(path.parent_path());
    write_file(path, R"({"zeta":{"b":1,"a":2},"capture":{"countdown_seconds":4,"shutter":"loud"},"Alpha":"x"})");
    auto loaded = Preferences::load();
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->save());
    auto const text = read_file(path);
    // Unknown members are kept only at the top level; one inside a known section is lost on the
    // next save.
    EXPECT_EQ(text.find("shutter"), std::string::npos);
    // The kept members follow the last known section, sorted by byte value at both levels: "Alpha"
    // comes before "zeta" because capitals sort first, and "a" before "b" although the input had
    // them the other way round.
    EXPECT_TRUE(text.ends_with(R"(    "include_window_titles": true
  },
  "Alpha": "x",
  "zeta": {
    "a": 2,
    "b": 1
  }
})")) << text;
}

// Copies are told apart by content: the same bytes twice leave one copy, other bytes add a second.
TEST(ConfigLoad, RepeatedDamageDoesNotPileUpCopies)
{
    TempHome home;
    auto const support = home.support_directory();
    fs::create_directories(support);
    auto const path = support / "config.json";

    write_file(path, "{broken");
    ASSERT_TRUE(Preferences::load());
    // The same damaged bytes again, as when the repaired file could not replace them.
    write_file(path, "{broken");
    ASSERT_TRUE(Preferences::load());
    auto copies = copies_in(support);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_file(copies[0]), "{broken");
    EXPECT_EQ(read_file(path), serialized(Preferences {}));

    write_file(path, "{broken differently");
    ASSERT_TRUE(Preferences::load());
    copies = copies_in(support);
    ASSERT_EQ(copies.size(), 2u);
    std::vector<std::string> contents;
    for (auto const& copy : copies)
        contents.push_back(read_file(copy));
    // The copies come sorted by name, which says nothing about their content, so the contents are
    // sorted before comparing.
    std::ranges::sort(contents);
    EXPECT_EQ(contents, (std::vector<std::string> { "{broken", "{broken differently" }));
}

// Has to give the same form as the stamp in the copy names, in UTC: eight digits, a T and six
// digits. With another form or zone the test below would not occupy the name it means to.
std::string utc_stamp(std::chrono::system_clock::time_point time)
{
    auto const seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts {};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &parts);
    return text;
}

TEST(ConfigLoad, ATakenCopyNameGetsAUuid)
{
    TempHome home;
    auto const support = home.support_directory();
    fs::create_directories(support);
    // Names for this second and the next two: whenever the copy is made, its plain name is taken.
    auto const now = std::chrono::system_clock::now();
    std::vector<fs::path> taken;
    for (int second = 0; second < 3; ++second) {
        taken.push_back(support / ("config.json.invalid-" + utc_stamp(now + std::chrono::seconds(second))));
        write_file(taken.back(), "older");
    }
    // An array is valid JSON but not a record, so it is quarantined. It also differs from "older",
    // so none of the existing files can pass for its copy.
    write_file(support / "config.json", "[1]");
    ASSERT_TRUE(Preferences::load());

    std::vector<fs::path> made;
    for (auto const& copy : copies_in(support)) {
        if (std::ranges::find(taken, copy) == taken.end())
            made.push_back(copy);
    }
    ASSERT_EQ(made.size(), 1u);
    // The plain name is followed by a hyphen and 32 lowercase hex digits, a UUID without its own
    // hyphens.
    EXPECT_TRUE(std::regex_match(made[0].filename().string(), std::regex(R"(config\.json\.invalid-\d{8}T\d{6}-[0-9a-f]{32})"))) << made[0];
    EXPECT_EQ(read_file(made[0]), "[1]");
    for (auto const& copy : taken)
        EXPECT_EQ(read_file(copy), "older");
}

// Calls the quarantine step directly with a path, the damaged text and the repaired record. The
// copy has to come first, because a rewrite without it would destroy the only damaged original.
// write_atomically makes missing parents, so a rewrite through it would show up here as a new
// directory.
TEST(ConfigLoad, WithoutACopyTheDamagedFileStays)
{
    // A directory that does not exist cannot take the copy; then nothing may be written there.
    TempDir dir;
    auto const path = dir / "missing/config.json";
    quarantine_invalid_preferences(path, "{broken", Preferences {});
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(ConfigLoad, LocalDevelopmentAddressesBecomeTheDevelopmentOrigin)
{
    CloudPreferences development;
    development.api_base_url = std::string(development_api_origin());
    // The addresses below turn into this origin, so the test means something only if the origin
    // itself passes validation.
    if (!validate_cloud(development))
        GTEST_SKIP() << "the development origin " << development_api_origin() << " does not pass the cloud address rules";

    // The forms differ in letter case, a closing slash, scheme and spelling of the loopback
    // address. In 0x7f.1 the first part is 127 and the last fills the remaining three bytes, which
    // gives 127.0.0.1.
    for (std::string_view address : { "http://localhost:8787", "http://LOCALHOST:8787/", "https://127.1.2.3:8787", "http://[::1]:8787", "ws://0x7f.1:8787" }) {
        SCOPED_TRACE(address);
        TempHome home;
        auto const path = home.support_directory() / "config.json";
        fs::create_directories(path.parent_path());
        auto const content = fmt::format(R"({{"color_scheme":"Dark","cloud":{{"api_base_url":"{}"}}}})", address);
        write_file(path, content);
        auto const loaded = Preferences::load();
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->cloud.api_base_url, development_api_origin());
        // The color scheme would be back at its default if the address had failed validation and
        // the record had been rebuilt.
        EXPECT_EQ(loaded->color_scheme, "Dark");
        // The rewrite is not a repair: the file stays as it is.
        EXPECT_EQ(read_file(path), content);
    }
}

}
}
