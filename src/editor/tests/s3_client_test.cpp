// The S3 worker's requests against a local TLS stand-in for the service, for what a real S3
// stand-in does not do: locations, conditions, limits, service errors, retries.
#include "editor/session/s3/worker.hpp"

#include "core/encode/still.hpp"
#include "core/image.hpp"
#include "support/cloud/fake_cloud.hpp"

#include <future>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>

namespace velmox_editor::session::s3 {
namespace {

using namespace std::chrono_literals;
using velmox::test::FakeCloud;
using velmox::test::FakeRequest;
using velmox::test::FakeResponse;

// The expected errors below are the failed action followed by one of these two endings, so a
// change to the client's wording has to be repeated here.
constexpr char const* permissions_suffix = "; check S3 permissions, the selected region, and network access";
constexpr char const* credentials_suffix
    = " because AWS credentials could not load; check ~/.aws/config, ~/.aws/credentials, and the selected AWS_PROFILE";

FakeResponse xml(std::string body, int status = 200)
{
    return { status, std::move(body), "application/xml", {} };
}

// Code and message go into the XML unescaped, so callers must pass text without markup characters.
FakeResponse service_error(int status, std::string_view code, std::string_view message)
{
    return xml(fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>{}</Code><Message>{}</Message></Error>", code, message),
        status);
}

// Width and height differ so that a test would notice them swapped. A failed encode is recorded as
// a test failure and gives an empty string.
std::string small_png()
{
    auto image = velmox_core::Image::blank(3, 2);
    auto const png = velmox_core::encode::encode_still(image, velmox_core::encode::StillFormat::Png);
    EXPECT_TRUE(png) << png.error().full();
    return png ? std::string(png->begin(), png->end()) : std::string();
}

class S3ClientTest : public ::testing::Test {
protected:
    std::unique_ptr<FakeCloud> service = FakeCloud::start(0);
    ClientTiming timing { 10'000ms, 30s, 1ms };

    // The port is read from the service in place at the time of the call, so a test that swaps in
    // another fake must build its config after the swap.
    AwsConfig config(std::optional<std::string> token = std::nullopt) const
    {
        AwsConfig config;
        config.credentials = AwsCredentials { "AKIDTEST", "secret", std::move(token) };
        config.region = "us-east-1";
        config.endpoint_url = fmt::format("https://127.0.0.1:{}/", service->port());
        return config;
    }

    S3JobResult run(S3Request request, AwsConfig const& used) { return run_s3_request(request, used, timing); }
    S3JobResult run(S3Request request) { return run(std::move(request), config()); }

    // Passes region through untouched, because whether it is absent, blank or padded decides if
    // the client asks for the location. std::get throws if the reply is of another kind, which
    // fails the test.
    std::expected<S3ObjectPage, std::string> list(std::string bucket, std::optional<std::string> region, std::string prefix = "")
    {
        auto reply = run({ S3Request::ListObjects { 7, std::move(bucket), std::move(region), std::move(prefix), std::nullopt } });
        return std::get<S3JobResult::Objects>(reply.value).page;
    }

    // Names the region outright, so an import makes one request and no location lookup. An etag
    // given here is sent as the If-Match condition.
    std::expected<S3ImportedImage, std::string> import(std::string key, std::optional<std::string> etag = std::nullopt)
    {
        auto reply = run({ S3Request::ImportObject { 9, "photos", "us-east-1", std::move(key), std::move(etag) } });
        return std::get<S3JobResult::Import>(reply.value).image;
    }

    // The region each signed request was scoped to, in order.
    std::vector<std::string> signed_regions() const
    {
        std::vector<std::string> regions;
        for (auto const& request : service->requests()) {
            auto const authorization = request.header("Authorization").value_or("");
            // The scope reads Credential=AKIDTEST/20240101/us-east-1/s3/aws4_request. From the
            // first slash after the key, 1 steps over the slash, 8 over the date and 1 over the
            // next slash, which lands on the region; it runs up to the following slash. The access
            // key must therefore hold no slash itself.
            auto const start = authorization.find('/', authorization.find("Credential=")) + 1 + 8 + 1;
            regions.push_back(authorization.substr(start, authorization.find('/', start) - start));
        }
        return regions;
    }
};

TEST_F(S3ClientTest, ListsBucketsWithTheirCreationDates)
{
    service->on("GET", "/", [](FakeRequest const&) {
        return xml(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListAllMyBucketsResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Owner><ID>1</ID></Owner><Buckets>
<Bucket><Name>photos</Name><CreationDate>2019-12-11T23:32:47.000Z</CreationDate></Bucket>
<Bucket><Name>  </Name><CreationDate>2019-12-11T23:32:47.000Z</CreationDate></Bucket>
<Bucket><CreationDate>2019-12-11T23:32:47.000Z</CreationDate></Bucket>
<Bucket><Name>Archive.Old</Name></Bucket>
</Buckets></ListAllMyBucketsResult>)");
    });
    auto const reply = run({ S3Request::ListBuckets { 3 } }, config("session-token"));
    auto const& buckets = std::get<S3JobResult::Buckets>(reply.value);
    EXPECT_EQ(buckets.request_id, 3u);
    ASSERT_TRUE(buckets.buckets) << buckets.buckets.error();
    // Of the four buckets the blank name and the missing name are dropped, while a missing date
    // only leaves the date empty. The zero fraction in 47.000Z disappears.
    std::vector<S3Bucket> const expected { { "photos", std::nullopt, "2019-12-11T23:32:47Z" }, { "Archive.Old", std::nullopt, std::nullopt } };
    EXPECT_EQ(*buckets.buckets, expected);
    auto const requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("x-amz-security-token"), "session-token");
    EXPECT_EQ(requests[0].header("x-amz-content-sha256"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Finding the header's name inside Authorization shows that it is in the list of signed
    // headers, so the token is covered by the signature and not merely sent along.
    EXPECT_NE(requests[0].header("Authorization").value_or("").find("x-amz-security-token"), std::string::npos);
}

TEST_F(S3ClientTest, ListsOneFolderPageOfImages)
{
    service->on("GET", "/photos", [](FakeRequest const&) {
        return xml(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult><Name>photos</Name><Prefix>holiday+photos%2F</Prefix><EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>
<NextContinuationToken>1/abc+def==</NextContinuationToken>
<CommonPrefixes><Prefix>holiday+photos%2Fbeach%2F</Prefix></CommonPrefixes>
<CommonPrefixes><Prefix></Prefix></CommonPrefixes>
<Contents><Key>holiday+photos%2Fcaf%C3%A9.PNG</Key><LastModified>2024-02-29T23:59:59.500Z</LastModified><ETag>"abc"</ETag><Size>1234</Size></Contents>
<Contents><Key>holiday+photos%2Fnotes.txt</Key><Size>10</Size></Contents>
<Contents><Key>holiday+photos%2Fodd.jpg</Key><Size>-5</Size></Contents>
<Contents><Key>holiday+photos%2Fno-size.webp</Key></Contents>
<Contents><Size>1</Size></Contents>
</ListBucketResult>)");
    });
    // A page region with spaces is used as it is meant, without asking for the location.
    auto const page = list("photos", " us-west-2 ", "holiday photos/");
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ(page->region, "us-west-2");
    // The second CommonPrefixes entry is empty and is left out. Names arrive URL-encoded, with +
    // for a space and %2F for a slash, and are decoded before they are returned.
    EXPECT_EQ(page->prefixes, std::vector<std::string> { "holiday photos/beach/" });
    // The text file and the entry without a key are left out, and the extension matches in either
    // case. A display name is the key without the listed prefix. A size of -5 and a missing size
    // both become 0 and do not drop the object, and 59.500Z is shortened to 59.5Z.
    std::vector<S3ImageObject> const expected {
        { "holiday photos/caf\xc3\xa9.PNG", "caf\xc3\xa9.PNG", "2024-02-29T23:59:59.5Z", "\"abc\"", 1234 },
        { "holiday photos/odd.jpg", "odd.jpg", std::nullopt, std::nullopt, 0 },
        { "holiday photos/no-size.webp", "no-size.webp", std::nullopt, std::nullopt, 0 },
    };
    EXPECT_EQ(page->objects, expected);
    // Unlike the keys, the token is not URL-decoded: its + must stay a + or the next page could
    // not be requested with it.
    EXPECT_EQ(page->next_continuation_token, "1/abc+def==");

    auto const requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    // Signature Version 4 sorts the query parameters by name and encodes a space as %20, never as
    // +, so the query is compared as exact text.
    EXPECT_EQ(requests[0].query, "delimiter=%2F&encoding-type=url&list-type=2&prefix=holiday%20photos%2F");
    EXPECT_EQ(signed_regions(), std::vector<std::string> { "us-west-2" });
}

TEST_F(S3ClientTest, AsksForTheLocationOnlyWithoutARegion)
{
    struct Case {
        std::optional<std::string> region;
        std::optional<std::string> location; // none: no request expected
        std::string resolved;
    };
    // Row one is trimmed and the old name EU becomes eu-west-1 without a lookup. In the others a
    // missing, blank or empty region leads to a lookup, where EU is mapped the same way and an
    // empty answer means us-east-1.
    Case const cases[] = {
        { " EU ", std::nullopt, "eu-west-1" },
        { std::nullopt, "EU", "eu-west-1" },
        { "  ", "", "us-east-1" },
        { "", "ap-northeast-1", "ap-northeast-1" },
    };
    for (auto const& c : cases) {
        // A new fake for each row starts with an empty request log, so the regions compared below
        // belong to this row alone. The previous fake ends up in the local variable and goes away
        // with it.
        auto fake = FakeCloud::start(0);
        service.swap(fake);
        service->on("GET", "/photos", [&](FakeRequest const& request) {
            // The lookup and the listing share one path and differ only in the query.
            if (request.query == "location=")
                return xml(fmt::format("<?xml version=\"1.0\"?><LocationConstraint xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">{}"
                                       "</LocationConstraint>",
                    c.location.value_or("")));
            return xml("<ListBucketResult></ListBucketResult>");
        });
        auto const page = list("photos", c.region);
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(page->region, c.resolved);
        // The lookup is signed for us-east-1, as the real region is not known yet, and the listing
        // for the region it found. The last row thus expects us-east-1 and then ap-northeast-1,
        // the first row only eu-west-1.
        auto expected_regions = std::vector<std::string> { c.resolved };
        if (c.location)
            expected_regions.insert(expected_regions.begin(), "us-east-1");
        EXPECT_EQ(signed_regions(), expected_regions) << c.region.value_or("(none)");
    }
}

TEST_F(S3ClientTest, RefusesWhatMustNotBeSent)
{
    // A listener where a crafted region would send the request; it must see nothing.
    auto const elsewhere = FakeCloud::start(0);
    auto no_endpoint = config();
    no_endpoint.endpoint_url.reset();
    struct Case {
        S3Request request;
        std::string error;
    };
    // Blank names and names with control characters are refused for both kinds of request. An
    // object key is refused when empty, but a key of one space is valid, as the import test below
    // shows.
    Case const cases[] = {
        { { S3Request::ListObjects { 1, "  ", std::nullopt, "", std::nullopt } }, "S3 bucket name is invalid" },
        { { S3Request::ListObjects { 1, "pho\ttos", "us-east-1", "", std::nullopt } }, "S3 bucket name is invalid" },
        { { S3Request::ImportObject { 1, "\x01", "us-east-1", "a.png", std::nullopt } }, "S3 bucket name is invalid" },
        { { S3Request::ImportObject { 1, "photos", "us-east-1", "", std::nullopt } }, "S3 object key is invalid" },
        { { S3Request::ListObjects { 1, "photos", fmt::format("a@127.0.0.1:{}/", elsewhere->port()), "", std::nullopt } },
            "S3 region is invalid" },
        { { S3Request::ImportObject { 1, "photos", fmt::format("a@127.0.0.1:{}/", elsewhere->port()), "a.png", std::nullopt } },
            "S3 region is invalid" },
    };
    for (auto const& c : cases) {
        auto const reply = run_s3_request(c.request, no_endpoint, timing);
        // Stays empty if the request succeeds, which matches no row, so an accepted request fails
        // the comparison.
        std::string error;
        if (auto const* objects = std::get_if<S3JobResult::Objects>(&reply.value))
            error = objects->page ? "" : objects->page.error();
        if (auto const* imported = std::get_if<S3JobResult::Import>(&reply.value))
            error = imported->image ? "" : imported->image.error();
        EXPECT_EQ(error, c.error);
    }
    EXPECT_TRUE(elsewhere->requests().empty());
    EXPECT_TRUE(service->requests().empty());

    // A region from the user's own settings is held to the same rule.
    no_endpoint.region = fmt::format("a@127.0.0.1:{}/", elsewhere->port());
    // ListBuckets carries no region of its own, so this request depends on the one in the config.
    auto const reply = run_s3_request({ S3Request::ListBuckets { 1 } }, no_endpoint, timing);
    EXPECT_EQ(std::get<S3JobResult::Buckets>(reply.value).buckets, std::unexpected(std::string("S3 region is invalid")));
    EXPECT_TRUE(elsewhere->requests().empty());
}

TEST_F(S3ClientTest, ImportsAnImageWithItsProvenance)
{
    auto const png = small_png();
    // The handler is registered under the decoded path, while raw_path below shows the %20 that
    // went over the wire.
    service->on("GET", "/photos/ ", [&](FakeRequest const&) {
        return FakeResponse { 200, png, "image/png", { { "ETag", "\"e1\"" }, { "x-amz-version-id", "v7" } } };
    });
    // A key of one space is a key.
    auto const image = import(" ", "\"e1\"");
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(image->height, 2u);
    // The version comes only from the response header, while bucket, key and region are those of
    // the request. The key is kept as the single space, not trimmed.
    EXPECT_EQ(image->provenance, (velmox_core::library::domain::CaptureProvenance::S3 { "photos", " ", "us-east-1", "v7", "\"e1\"" }));
    auto const requests = service->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].raw_path, "/photos/%20");
    EXPECT_EQ(requests[0].header("If-Match"), "\"e1\"");
}

TEST_F(S3ClientTest, DownloadFailuresAndLimits)
{
    using Generated = FakeResponse::Generated;
    struct Case {
        char const* name;
        FakeResponse answer;
        std::string error;
    };
    // The error code picks the ending: ExpiredToken points to the credentials although its status
    // is a plain 400, and the 412 and the redirect point to permissions. Generated takes a body
    // size and whether the length is stated, so the limit is tested both from the header and while
    // the body is being read.
    Case const cases[] = {
        { "changed since listed", service_error(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not hold"),
            std::string("could not download the S3 object") + permissions_suffix },
        { "expired token", service_error(400, "ExpiredToken", "The provided token has expired."),
            std::string("could not download the S3 object") + credentials_suffix },
        { "stated length over the limit", { 200, "", "image/png", {}, Generated { object_size_limit + 1, true } },
            "S3 object exceeds the 128 MiB import limit" },
        { "unstated length over the limit", { 200, "", "image/png", {}, Generated { object_size_limit + 1, false } },
            "S3 object exceeds the 128 MiB import limit" },
        // At the limit the size is fine; the bytes are no image.
        { "stated length at the limit", { 200, "", "image/png", {}, Generated { object_size_limit, true } },
            "could not normalize the downloaded image with ImageIO" },
        { "text", { 200, "just some words", "text/plain", {} }, "could not normalize the downloaded image with ImageIO" },
        { "empty", { 200, "", "image/png", {} }, "could not normalize the downloaded image with ImageIO" },
        { "redirect", { 301, "<Error><Code>PermanentRedirect</Code></Error>", "application/xml", { { "Location", "https://127.0.0.1:1/" } } },
            std::string("could not download the S3 object") + permissions_suffix },
    };
    for (auto const& c : cases) {
        service->on("GET", "/photos/a.png", [&](FakeRequest const&) { return c.answer; });
        auto const image = import("a.png", "\"e1\"");
        // A successful import turns into text that equals none of the expected errors, so it fails
        // with the row's name.
        EXPECT_EQ(image ? "(imported)" : image.error(), c.error) << c.name;
    }
    // One fake serves the whole table, so its log grows by one per row: none of these failures is
    // tried again.
    EXPECT_EQ(service->requests().size(), std::size(cases)) << "a redirect was followed";
}

TEST_F(S3ClientTest, RetriesServerErrorsAndThrottlingThreeTimes)
{
    struct Case {
        std::vector<FakeResponse> answers;
        bool listed;
        std::size_t requests;
    };
    auto const ok = xml("<ListAllMyBucketsResult><Buckets/></ListAllMyBucketsResult>");
    // Three attempts in all, not three retries after the first. The third row ends with an answer
    // that would succeed, so a fourth attempt would show both in listed and in the count. A 400 is
    // retried when its code is Throttling, and a 403 is not.
    Case const cases[] = {
        { { service_error(503, "SlowDown", "Please reduce your request rate."), service_error(500, "InternalError", "oops"), ok }, true, 3 },
        { { service_error(400, "Throttling", "Rate exceeded"), ok }, true, 2 },
        { { service_error(503, "SlowDown", ""), service_error(503, "SlowDown", ""), service_error(503, "SlowDown", ""), ok }, false, 3 },
        { { service_error(403, "AccessDenied", "Access Denied"), ok }, false, 1 },
    };
    for (auto const& c : cases) {
        auto fake = FakeCloud::start(0);
        service.swap(fake);
        std::mutex mutex;
        std::size_t served = 0;
        service->on("GET", "/", [&](FakeRequest const&) {
            std::lock_guard lock(mutex);
            // Answers are handed out in order, and at throws if the client asks more often than
            // the row provides for.
            return c.answers.at(served++);
        });
        auto const reply = run({ S3Request::ListBuckets { 1 } });
        auto const& buckets = std::get<S3JobResult::Buckets>(reply.value).buckets;
        EXPECT_EQ(buckets.has_value(), c.listed) << (buckets ? "" : buckets.error());
        if (!c.listed) {
            // After the last attempt the caller gets the general listing error, not the service's
            // own message.
            EXPECT_EQ(buckets.error(), std::string("could not list S3 buckets") + permissions_suffix);
        }
        EXPECT_EQ(service->requests().size(), c.requests);
    }
}

TEST_F(S3ClientTest, WorkerTakesEightWaitingRequestsBesidesTheRunningOne)
{
    // The fake holds its answers until the test lets them go.
    std::promise<void> first_arrived;
    // A promise can be set only once, and the handler runs for every request, so only the first
    // call signals.
    std::once_flag arrived;
    std::promise<void> release;
    // Shared, because each of the nine handler calls waits on it; once it is set, later calls pass
    // straight through.
    auto const released = release.get_future().share();
    service->on("GET", "/", [&](FakeRequest const&) {
        std::call_once(arrived, [&] { first_arrived.set_value(); });
        released.wait();
        return xml("<ListAllMyBucketsResult><Buckets><Bucket><Name>photos</Name></Bucket></Buckets></ListAllMyBucketsResult>");
    });
    // The transparent comparator lets the lookup below search with a string_view. The settings
    // hold a reference to this map, so it is declared before the worker and outlives it.
    std::map<std::string, std::string, std::less<>> const variables { { "AWS_ACCESS_KEY_ID", "AKIDTEST" }, { "AWS_SECRET_ACCESS_KEY", "secret" },
        { "AWS_ENDPOINT_URL", fmt::format("https://127.0.0.1:{}", service->port()) } };
    S3WorkerSettings settings { [&](std::string_view name) -> std::optional<std::string> {
                                   auto const found = variables.find(name);
                                   return found == variables.end() ? std::nullopt : std::optional(found->second);
                               },
        {}, timing };
    auto worker = S3Worker::create(std::move(settings));
    ASSERT_TRUE(worker) << worker.error().full();

    ASSERT_TRUE(worker->request({ S3Request::ListBuckets { 0 } }));
    // Request 0 must have left the queue before it is filled. If it were still waiting, it would
    // take one of the eight places and the loop below would be refused at id 8.
    ASSERT_EQ(first_arrived.get_future().wait_for(60s), std::future_status::ready);
    for (std::uint64_t id = 1; id <= s3_channel_capacity; ++id)
        ASSERT_TRUE(worker->request({ S3Request::ListBuckets { id } })) << id;
    // One request is running and ids 1 to 8 fill the queue, so this one is refused at once instead
    // of blocking the caller.
    auto const refused = worker->request({ S3Request::ListBuckets { 99 } });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "S3 queue is busy");

    release.set_value();
    std::vector<std::uint64_t> answered;
    // Bounds the wait, so a lost reply shows up as a failed comparison and not as a test that
    // hangs.
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (answered.size() < s3_channel_capacity + 1 && std::chrono::steady_clock::now() < deadline) {
        // A drain may bring several replies or none, so the loop counts replies and not rounds,
        // until all nine accepted requests are answered.
        for (auto const& reply : worker->drain()) {
            auto const& buckets = std::get<S3JobResult::Buckets>(reply.value);
            EXPECT_TRUE(buckets.buckets) << buckets.buckets.error();
            answered.push_back(buckets.request_id);
        }
        std::this_thread::sleep_for(10ms);
    }
    // Replies come in the order of the requests, and the refused id 99 never gets one.
    std::vector<std::uint64_t> const in_order { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
    EXPECT_EQ(answered, in_order);
}

}
}
