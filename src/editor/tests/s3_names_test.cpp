#include "editor/session/s3/client.hpp"
#include "editor/session/s3/image_key.hpp"
#include "editor/session/s3/names.hpp"

#include <gtest/gtest.h>

namespace velmox_editor::session::s3 {
namespace {

TEST(S3Names, BucketNamesAreCheckedButNotTrimmed)
{
    struct Case {
        std::string_view bucket;
        bool valid;
    };
    constexpr Case cases[] = {
        { "photos", true },
        { " photos ", true },
        { "Not_DNS.safe", true },
        { "", false },
        { "   ", false },
        { "\xe2\x80\x83", false }, // an em space is white space too
        { "pho\ttos", false },
        { "photos\n", false },
        { "pho\x7ftos", false },
        { "pho\xc2\x85tos", false }, // U+0085, a C1 control
    };
    for (auto const& c : cases) {
        auto const result = validate_bucket(c.bucket);
        EXPECT_EQ(result.has_value(), c.valid) << c.bucket;
        if (!c.valid && !result) {
            EXPECT_EQ(result.error().message, "S3 bucket name is invalid");
        }
    }
}

TEST(S3Names, RegionsAreNormalizedAndMustBeHostLabels)
{
    struct Case {
        std::optional<std::string_view> region;
        std::string_view normalized;
    };
    constexpr Case cases[] = {
        { std::nullopt, "us-east-1" },
        { "", "us-east-1" },
        { " \t ", "us-east-1" },
        { " EU ", "eu-west-1" },
        { "eu", "eu" }, // only the exact old name
        { " us-west-2 ", "us-west-2" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(normalize_bucket_region(c.region), c.normalized) << c.region.value_or("(none)");

    struct Label {
        std::string_view region;
        bool valid;
    };
    Label const labels[] = {
        { "us-east-1", true },
        { "local", true },
        { std::string_view("a234567890123456789012345678901234567890123456789012345678901234").substr(0, 63), true },
        { "a234567890123456789012345678901234567890123456789012345678901234", false },
        { "", false },
        { "a@127.0.0.1:9/", false },
        { "us-east-1.evil.test", false },
        { "us east", false },
    };
    for (auto const& c : labels) {
        auto const result = validate_region(c.region);
        EXPECT_EQ(result.has_value(), c.valid) << c.region;
        if (!result) {
            EXPECT_EQ(result.error().message, "S3 region is invalid");
        }
    }
}

TEST(S3Names, ListingKeepsImageKeysWithTheirDisplayNames)
{
    struct Case {
        std::string_view key;
        bool image;
        std::string_view name;
    };
    constexpr Case cases[] = {
        { "photos/2024/cat.png", true, "cat.png" },
        { "SCREEN.PNG", true, "SCREEN.PNG" },
        { "a/b.jpeg", true, "b.jpeg" },
        { "a/.gif", true, ".gif" },
        { "x.HeIc", true, "x.HeIc" },
        { "notes/readme", false, "readme" },
        { "notes/report.png.txt", false, "report.png.txt" },
        { "notes/trailing.", false, "trailing." },
        { "folder.png/", false, "Unnamed image" },
        { "folder/   ", false, "Unnamed image" },
        { "tab\there.png", true, "tab\xef\xbf\xbdhere.png" },
        { " spaced .png", true, " spaced .png" },
        { "photos.d/noext", false, "noext" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(is_supported_image_key(c.key), c.image) << c.key;
        EXPECT_EQ(object_display_name(c.key), c.name) << c.key;
    }
}

TEST(S3Names, FailuresAreDescribedWithoutTheirText)
{
    struct Case {
        velmox::Error failure;
        bool credentials;
    };
    Case const cases[] = {
        { { "could not load AWS credentials: none were found", {} }, true },
        { { "S3 answered with status 400: ExpiredToken: The provided token has expired.", {} }, true },
        { { "S3 answered with status 403", { "INVALIDCLIENTTOKENID" } }, true },
        { { "The AWS Access Key Id you provided does not exist", {} }, true },
        { { "The Security Token included in the request is invalid", {} }, true },
        { { "an identity provider refused", {} }, true },
        { { "S3 answered with status 403: AccessDenied: Access Denied", {} }, false },
        { { "could not reach S3", { "Couldn't connect to server" } }, false },
    };
    for (auto const& c : cases) {
        auto const expected = c.credentials
            ? "could not list S3 buckets because AWS credentials could not load; check ~/.aws/config, ~/.aws/credentials, and the selected "
              "AWS_PROFILE"
            : "could not list S3 buckets; check S3 permissions, the selected region, and network access";
        EXPECT_EQ(describe_s3_error("list S3 buckets", c.failure), expected) << c.failure.full();
    }
}

TEST(S3Names, ServiceTimestampsAreWrittenInUtc)
{
    struct Case {
        std::string_view text;
        std::optional<std::string_view> written;
    };
    constexpr Case cases[] = {
        { "2019-12-11T23:32:47.000Z", "2019-12-11T23:32:47Z" },
        { "2019-12-11T23:32:47.120Z", "2019-12-11T23:32:47.12Z" },
        { "2019-12-11T23:32:47.123456789Z", "2019-12-11T23:32:47.123456Z" },
        { "2019-12-11T23:32:47+02:00", "2019-12-11T21:32:47Z" },
        { "2019-12-31T23:30:00-01:00", "2020-01-01T00:30:00Z" },
        { "0024-02-29T23:59:59Z", "0024-02-29T23:59:59Z" },
        { "yesterday", std::nullopt },
        { "2019-12-11T23:32:47", std::nullopt },
        { " 024-02-29T23:59:59Z", std::nullopt },
        { "2019-+1-11T23:32:47Z", std::nullopt },
        { "2019-12-11T23:32:47+0x:00", std::nullopt },
        { "9999-12-31T23:00:00-02:00", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(normalize_timestamp(c.text), c.written) << c.text;
}

TEST(S3Names, ExpiriesBeyondTheClocksRangeReadAsItsEnds)
{
    using namespace std::chrono;
    auto const read = [](std::string_view text) { return parse_timestamp(text).value_or(system_clock::time_point {}); };
    auto const year_2200 = read("2200-01-01T00:00:00Z");
    EXPECT_EQ(read("2019-12-11T23:32:47Z"), system_clock::from_time_t(1576107167));
    EXPECT_GT(year_2200, read("2019-12-11T23:32:47Z"));
    for (auto const* far : { "2824-02-29T23:59:59.000000-12:30", "9999-12-31T23:59:59Z" })
        EXPECT_GT(read(far), year_2200) << far;
    EXPECT_LT(read("0001-01-01T00:00:00Z"), read("1900-01-01T00:00:00Z"));
}

TEST(S3Names, OnlyDnsSafeBucketsGoInTheHostName)
{
    struct Case {
        std::string_view bucket;
        bool dns_safe;
    };
    constexpr Case cases[] = {
        { "photos-2024", true },
        { "abc", true },
        { "ab", false },
        { "Photos", false },
        { "my.photos", false },
        { "-photos", false },
        { "photos-", false },
        { "evil.test:443#", false },
        { "a/b", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(is_dns_safe_bucket(c.bucket), c.dns_safe) << c.bucket;
}

}
}
