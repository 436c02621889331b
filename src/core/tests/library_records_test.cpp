/*
 * Checks the rules for capture titles, sources and display names, and the character helpers,
 * without opening a library. Most tests run a table in which an empty error text means that the
 * call has to succeed, and any other text has to match the whole message. The display name test
 * runs in a fixture that changes the time zone of the whole process and puts it back afterwards.
 * The file provenance test works on a real file with a fixed modification time.
 */
#include "core/library/domain.hpp"
#include "core/library/words.hpp"
#include "library_test_support.hpp"
#include "support/support.hpp"

#include <ctime>
#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmox_core::library::domain {
namespace {

using velmox_core::library::test::value_or_throw;
namespace fs = std::filesystem;

// `count` is the number of pieces, not of bytes: 200 times a two-byte letter gives 400 bytes. Zero
// or less gives an empty string.
std::string repeat(std::string_view piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

TEST(LibraryRecords, NormalizeCaptureTitle)
{
    // A missing title with an empty error is a valid outcome: the input held nothing but white
    // space. When an error is expected, `title` is not looked at.
    struct Case {
        std::string input;
        std::optional<std::string> title;
        std::string error;
    };
    std::string const too_long = "capture titles cannot exceed 200 characters";
    std::string const control = "capture titles cannot contain control characters";
    // The rows fix the order of the steps. Spaces are trimmed before the length is checked, so 206
    // characters with 200 letters between the spaces pass. Control characters are refused before
    // white space is folded, or a tab would turn into a plain space. The limit counts characters,
    // not bytes.
    Case const cases[] = {
        { "  Two   words  ", "Two words", "" },
        { "    ", std::nullopt, "" },
        { "", std::nullopt, "" },
        { "a\u00A0\u00A0b\u3000c\u2003", "a b c", "" }, // no-break, ideographic and em spaces
        { "tab\there", std::nullopt, control },
        { "line\nfeed", std::nullopt, control },
        { "next\u0085line", std::nullopt, control }, // white space, but a control character first
        { "del\x7f", std::nullopt, control },
        { repeat("a", 200), repeat("a", 200), "" },
        { repeat("a", 201), std::nullopt, too_long },
        { "   " + repeat("a", 200) + "   ", repeat("a", 200), "" },
        { repeat("\u00e9", 200), repeat("\u00e9", 200), "" }, // 400 bytes, 200 characters
        { repeat("\u00e9", 201), std::nullopt, too_long },
        { "bad \xff byte", std::nullopt, "capture titles must be valid UTF-8" },
    };
    for (auto const& c : cases) {
        auto result = normalize_capture_title(c.input);
        if (c.error.empty()) {
            // ASSERT and not EXPECT, because the next line dereferences the result, which is only
            // valid on success.
            ASSERT_TRUE(result) << c.input << ": " << result.error().full();
            EXPECT_EQ(*result, c.title) << c.input;
        } else {
            ASSERT_FALSE(result) << c.input;
            EXPECT_EQ(result.error().full(), c.error) << c.input;
        }
    }
}

TEST(LibraryRecords, ProvenanceValidation)
{
    using S3 = CaptureProvenance::S3;
    using Folder = CaptureProvenance::ScreenshotDirectory;
    struct Case {
        CaptureProvenance provenance;
        std::string error;
    };
    // A bucket or region made of white space counts as empty, even when it is a no-break space,
    // but a key is refused only when it has no characters at all. A screenshot path has to be
    // absolute, which also rules out the empty one.
    Case const cases[] = {
        { { S3 { "bucket", " ", "eu-west-1", {}, {} } }, "" }, // a key of one space names a real object
        { { S3 { " ", "key", "eu-west-1", {}, {} } }, "S3 provenance bucket cannot be empty" },
        { { S3 { "bucket", "", "eu-west-1", {}, {} } }, "S3 provenance key cannot be empty" },
        { { S3 { "bucket", "key", "\u00A0", " ", "" } }, "S3 provenance region cannot be empty" },
        { { Folder { { "/home/u/shot.png", 1, 2 } } }, "" },
        { { Folder { { "shot.png", 1, 2 } } }, "screenshot provenance path must be absolute" },
        { { Folder { { "", 1, 2 } } }, "screenshot provenance path must be absolute" },
    };
    for (auto const& c : cases) {
        auto result = validate_provenance(c.provenance);
        // Turns success into an empty string, so one comparison covers both outcomes and a
        // surprising error shows up with its text.
        EXPECT_EQ(result ? "" : result.error().full(), c.error);
    }
}

TEST(LibraryRecords, DecodeSourceColumns)
{
    // Columns that a row does not name stay unset, as NULLs read from the database would.
    struct Case {
        SourceColumns columns;
        std::optional<CaptureProvenance> provenance;
        std::string error;
    };
    // With no provider there is no source, and that is no error. Otherwise the first missing
    // column is reported: the row with only a key lacks bucket and region, and the bucket is
    // named. Provider names are case-sensitive, a negative byte length does not fit the unsigned
    // field, and a decoded path still has to pass the absolute path rule.
    Case const cases[] = {
        { {}, std::nullopt, "" },
        { { .provider = "s3", .bucket = "b", .object_key = "k", .region = "r", .etag = "e" },
            CaptureProvenance { CaptureProvenance::S3 { "b", "k", "r", std::nullopt, "e" } }, "" },
        { { .provider = "s3", .object_key = "k" }, std::nullopt, "S3 source bucket is missing" },
        { { .provider = "s3", .bucket = "b", .region = "r" }, std::nullopt, "S3 source key is missing" },
        { { .provider = "s3", .bucket = "b", .object_key = "k" }, std::nullopt, "S3 source region is missing" },
        { { .provider = "screenshotDirectory", .path = "/a.png", .modified_ns = 5, .source_bytes = 6 },
            CaptureProvenance { CaptureProvenance::ScreenshotDirectory { { "/a.png", 5, 6 } } }, "" },
        { { .provider = "screenshotDirectory", .modified_ns = 5, .source_bytes = 6 }, std::nullopt, "screenshot source path is missing" },
        { { .provider = "screenshotDirectory", .path = "/a.png", .source_bytes = 6 }, std::nullopt, "screenshot source modification time is missing" },
        { { .provider = "screenshotDirectory", .path = "/a.png", .modified_ns = 5 }, std::nullopt, "screenshot source byte length is missing" },
        { { .provider = "screenshotDirectory", .path = "/a.png", .modified_ns = 5, .source_bytes = -1 }, std::nullopt, "number too small to fit in target type" },
        { { .provider = "screenshotDirectory", .path = "a.png", .modified_ns = 5, .source_bytes = 6 }, std::nullopt, "screenshot provenance path must be absolute" },
        { { .provider = "S3" }, std::nullopt, "unknown capture source provider in library database: S3" },
    };
    for (auto const& c : cases) {
        auto result = decode_source(c.columns);
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error().full();
            // Compares two optionals, so the row without a provider checks that the result is
            // present and holds no provenance.
            EXPECT_EQ(*result, c.provenance);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().full(), c.error);
        }
    }
}

TEST(LibraryRecords, ProvenanceOfAFile)
{
    velmox::test::TempDir temp;
    auto target = temp / "shot.png";
    velmox::test::write_file(target, "12345");
    // The first entry leaves the access time alone and the second sets the modification time. In
    // nanoseconds that is 1'700'000'000 * 10^9 + 123'456'789, the value expected below.
    timespec const times[2] = { { 0, UTIME_OMIT }, { 1'700'000'000, 123'456'789 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
    fs::create_directories(temp / "links");
    fs::create_symlink(target, temp / "links" / "link.png");

    // The path goes through `..` and a symbolic link, yet the record has to name the real file, so
    // one file gives one provenance however it is reached.
    auto found = value_or_throw(ScreenshotProvenance::of_file(temp / "links" / ".." / "links" / "link.png"));
    // The expected path is made canonical too, because the temporary directory may itself lie
    // behind a link. The 5 is the length of "12345".
    EXPECT_EQ(found.provenance, (ScreenshotProvenance { fs::canonical(target).string(), 1'700'000'000'123'456'789, 5 }));
    // The test does not set the creation time, so it can only check that there is one after 1970.
    EXPECT_GT(found.created.instant.time_since_epoch().count(), 0);

    auto missing = ScreenshotProvenance::of_file(temp / "absent.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), fmt::format("could not resolve {}: No such file or directory", (temp / "absent.png").string()));

    // Ten seconds before 1970. This part stays last, because the skip below leaves the test and
    // would drop any checks after it.
    timespec const old_times[2] = { { 0, UTIME_OMIT }, { -10, 0 } };
    if (::utimensat(AT_FDCWD, target.c_str(), old_times, 0) != 0)
        GTEST_SKIP() << "file system refuses times before 1970";
    auto old = ScreenshotProvenance::of_file(target);
    ASSERT_FALSE(old);
    // Such a time is refused instead of being stored as a negative number.
    EXPECT_EQ(old.error().full(), "file modification time is before the Unix epoch");
}

// TZ belongs to the whole process, so a value left behind would change the local times of later
// tests.
class LibraryDisplayName : public ::testing::Test {
protected:
    // Copies the old value before overwriting it, since `setenv` may invalidate the pointer from
    // `getenv`. In a POSIX zone string the sign counts westwards, so -9 lies east. `tzset` makes
    // the C library read the new value.
    void SetUp() override
    {
        if (char const* tz = std::getenv("TZ"))
            previous = tz;
        // Nine hours east of UTC without needing the time-zone database.
        ::setenv("TZ", "JST-9", 1);
        ::tzset();
    }
    // Runs after a failed test as well. TZ is removed if it was unset before, because an empty TZ
    // is not the same as none.
    void TearDown() override
    {
        if (previous)
            ::setenv("TZ", previous->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    // Empty when TZ was not set at all.
    std::optional<std::string> previous;
};

TEST_F(LibraryDisplayName, RendersTheEntryInLocalTime)
{
    Entry entry { .id = "20260301-190000123-0123456789abcdef0123456789abcdef",
        .created = "2026-03-01T10:00:00.123+00:00",
        .file = "sub/20260301.capture.mp4",
        .width = 1280,
        .height = 720,
        .kind = CaptureKind::Video,
        .source_app = "Safari" };
    EXPECT_EQ(entry.generated_display_name("{app} {window} {date:%Y-%m-%d %H:%M %z} {hash} {ext} {width}x{height}"),
        "Safari Window 2026-03-01 19:00 +0900 0123456789 mp4 1280x720");

    // A name that begins with its only dot has no extension; the kind decides.
    entry.file = ".hidden";
    // Only three characters follow the hyphen, fewer than ten, so all of them are used.
    entry.id = "short-abc";
    EXPECT_EQ(entry.generated_display_name("{hash}.{ext}"), "abc.mp4");
    entry.kind = CaptureKind::Still;
    EXPECT_EQ(entry.generated_display_name("{hash}.{ext}"), "abc.png");

    // An unreadable creation time is dated now.
    entry.created = "yesterday";
    // Read before the name is generated. If the year changes between the two, the name carries the
    // next year, which is why the check accepts both.
    auto now = filename::OffsetDateTime::now_local();
    // Adding the offset to the instant gives local wall-clock time, so the year is the local one
    // and not that of UTC.
    auto year = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(now.instant + now.offset)).year();
    auto named = entry.generated_display_name("{date:%Y}");
    EXPECT_TRUE(named == fmt::format("{}", static_cast<int>(year)) || named == fmt::format("{}", static_cast<int>(year) + 1)) << named;
}

TEST(LibraryWords, CountsAndTakesCharacters)
{
    // Two characters are three bytes here; a cut after two bytes would split the accented letter.
    EXPECT_EQ(take_chars("h\u00e9llo", 2), "h\u00e9");
    // Asking for more than there is returns the whole text.
    EXPECT_EQ(take_chars("ab", 5), "ab");
    EXPECT_EQ(count_chars("\u00e9\u3000x"), 3u);
    // Unicode separators split words just as ASCII ones do, and a run of them, or one at either
    // end, yields no empty word.
    EXPECT_EQ(collect_words("\u2028one\u00A0 two\t"), (std::vector<std::string_view> { "one", "two" }));
}

}
}
