// The S3 worker and its page answers against a local S3 service (s3rver over TLS), with the
// credentials and endpoint the user's AWS settings would give.
#include "editor/session/commands/commands.hpp"
#include "editor/session/s3/responses.hpp"
#include "editor/session/s3/worker.hpp"

#include "core/encode/vips.hpp"
#include "core/library/library.hpp"
#include "core/tests/library_test_support.hpp"
#include "editor/json/json.hpp"
#include "editor/protocol/message.hpp"
#include "editor/session/workers/compression_worker.hpp"
#include "editor/session/workers/thumbnail_workers.hpp"
#include "editor/tests/recording_web_view.hpp"
#include "editor/tests/s3_local_service.hpp"
#include "support/support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <vips/vips.h>

namespace velmox_editor::session::s3 {
namespace {

using namespace std::chrono_literals;
using velmox::test::TempDir;

using test::RecordingWebView;
using test::Sent;

class S3ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.ok()) << service.failure();
        setenv("SSL_CERT_FILE", service.certificate().c_str(), 1);
    }

    void put(nlohmann::json const& objects) { service.put(objects); }

    S3Worker worker()
    {
        std::map<std::string, std::string, std::less<>> const variables { { "AWS_ACCESS_KEY_ID", "S3RVER" }, { "AWS_SECRET_ACCESS_KEY", "S3RVER" },
            { "AWS_ENDPOINT_URL", service.url() } };
        auto created = S3Worker::create({ [variables](std::string_view name) -> std::optional<std::string> {
                                             auto const found = variables.find(name);
                                             return found == variables.end() ? std::nullopt : std::optional(found->second);
                                         },
            {}, {} });
        EXPECT_TRUE(created) << created.error().full();
        return std::move(*created);
    }

    test::LocalS3 service;
    TempDir folder;
};

TEST_F(S3ServiceTest, BrowsesBucketsAndFolders)
{
    nlohmann::json objects = nlohmann::json::array({
        { { "key", "holiday/cat.png" }, { "body", "not looked at" } },
        { { "key", "holiday/notes.txt" }, { "body", "words" } },
        { { "key", "holiday/beach/sea.jpg" }, { "body", "x" } },
        { { "key", "holiday/caf\xc3\xa9 au lait.webp" }, { "body", "xyz" } },
    });
    // One more than the service's page of 1000 keys.
    for (int i = 0; i < 1001; ++i)
        objects.push_back({ { "key", fmt::format("many/{:04}.gif", i) }, { "body", "g" } });
    put(objects);
    auto s3 = worker();

    auto const buckets = std::get<S3JobResult::Buckets>(test::ask(s3, { S3Request::ListBuckets { 1 } }).value);
    ASSERT_TRUE(buckets.buckets) << buckets.buckets.error();
    std::vector<std::string> names;
    for (auto const& bucket : *buckets.buckets) {
        names.push_back(bucket.name);
        EXPECT_TRUE(bucket.created_at && bucket.created_at->ends_with("Z")) << bucket.name;
    }
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string> { "archive", "photos" }));

    auto const folder_page = std::get<S3JobResult::Objects>(
        test::ask(s3, { S3Request::ListObjects { 2, "photos", "us-east-1", "holiday/", std::nullopt } }).value);
    EXPECT_EQ(folder_page.bucket, "photos");
    EXPECT_EQ(folder_page.prefix, "holiday/");
    ASSERT_TRUE(folder_page.page) << folder_page.page.error();
    EXPECT_EQ(folder_page.page->prefixes, std::vector<std::string> { "holiday/beach/" });
    ASSERT_EQ(folder_page.page->objects.size(), 2u);
    EXPECT_EQ(folder_page.page->objects[0].key, "holiday/caf\xc3\xa9 au lait.webp");
    EXPECT_EQ(folder_page.page->objects[0].size, 3u);
    EXPECT_EQ(folder_page.page->objects[1].name, "cat.png");
    EXPECT_TRUE(folder_page.page->objects[1].etag.has_value());
    EXPECT_FALSE(folder_page.page->next_continuation_token);

    // What the page is sent passes the events' schema.
    RecordingWebView view;
    responses::send_s3_buckets(view, 1, buckets.buckets);
    responses::send_s3_objects(view, 2, "photos", folder_page.page->region, "holiday/", folder_page.page);
    ASSERT_EQ(view.sent.size(), 2u);
    // The recorder writes members in name order.
    EXPECT_EQ(view.sent[0].type, "s3Buckets");
    auto const& buckets_sent = view.sent[0].args;
    EXPECT_TRUE(buckets_sent.starts_with(R"([1,[{"createdAt":")")) << buckets_sent;
    EXPECT_NE(buckets_sent.find(R"(Z","name":"photos","region":null}],null])"), std::string::npos) << buckets_sent;
    EXPECT_EQ(view.sent[1].type, "s3Objects");
    auto const& objects_sent = view.sent[1].args;
    EXPECT_TRUE(objects_sent.starts_with(R"([2,"photos","us-east-1","holiday/",["holiday/beach/"],[{"eTag":")")) << objects_sent;
    EXPECT_NE(objects_sent.find(R"("key":"holiday/café au lait.webp","lastModified":")"), std::string::npos) << objects_sent;
    EXPECT_NE(objects_sent.find(R"(Z","name":"café au lait.webp","size":3},)"), std::string::npos) << objects_sent;
    EXPECT_TRUE(objects_sent.ends_with(R"(,"name":"cat.png","size":13}],null,null])")) << objects_sent;

    std::size_t listed = 0;
    std::optional<std::string> token;
    int pages = 0;
    do {
        auto const page = std::get<S3JobResult::Objects>(test::ask(s3, { S3Request::ListObjects { 3, "photos", "us-east-1", "many/", token } }).value);
        ASSERT_TRUE(page.page) << page.page.error();
        listed += page.page->objects.size();
        token = page.page->next_continuation_token;
        ++pages;
    } while (token && pages < 5);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(listed, 1001u);
}

TEST_F(S3ServiceTest, ImportsALargeImageIntoTheLibrary)
{
    ASSERT_TRUE(velmox_core::vips::ensure_started());
    auto const jpeg = folder / "wide.jpg";
    VipsImage* black = nullptr;
    ASSERT_EQ(vips_black(&black, 20000, 10000, "bands", 3, nullptr), 0);
    auto const saved = vips_jpegsave(black, jpeg.c_str(), nullptr);
    g_object_unref(black);
    ASSERT_EQ(saved, 0) << vips_error_buffer();
    put(nlohmann::json::array({ { { "key", "big/wide.jpg" }, { "file", jpeg.string() } }, { { "key", "big/fake.png" }, { "body", "just text" } } }));

    velmox::test::TempHome home;
    auto library = velmox_core::library::test::value_or_throw(velmox_core::library::Library::open());
    RecordingWebView view;
    auto s3 = worker();

    auto reply = std::get<S3JobResult::Import>(test::ask(s3, { S3Request::ImportObject { 4, "photos", std::nullopt, "big/wide.jpg", std::nullopt } }).value);
    ASSERT_TRUE(reply.image) << reply.image.error();
    EXPECT_EQ(reply.image->width, 16384u);
    EXPECT_EQ(reply.image->height, 8192u);
    responses::finish_s3_import(view, library, false, 4, reply.image);
    ASSERT_EQ(view.sent.size(), 1u);
    EXPECT_EQ(view.sent[0].type, "s3Import");
    auto const& arguments = view.sent[0].args;
    auto const id_at = arguments.find("\"id\":\"") + 6;
    auto const* entry = library.entry(arguments.substr(id_at, arguments.find('"', id_at) - id_at));
    ASSERT_NE(entry, nullptr) << arguments;
    ASSERT_TRUE(entry->provenance.has_value());
    auto const& provenance = std::get<velmox_core::library::domain::CaptureProvenance::S3>(entry->provenance->source);
    EXPECT_EQ(provenance.bucket, "photos");
    EXPECT_EQ(provenance.object_key, "big/wide.jpg");
    // s3rver gives no location, which is the first region's.
    EXPECT_EQ(provenance.region, "us-east-1");
    EXPECT_TRUE(provenance.etag.has_value());

    auto const text = std::get<S3JobResult::Import>(test::ask(s3, { S3Request::ImportObject { 5, "photos", "us-east-1", "big/fake.png", std::nullopt } }).value);
    EXPECT_EQ(text.image, std::unexpected(std::string("could not normalize the downloaded image with ImageIO")));
}

TEST(S3Commands, AnswerAtOnceWithoutAWorker)
{
    velmox::test::TempHome home;
    auto library = velmox_core::library::test::value_or_throw(velmox_core::library::Library::open());
    RecordingWebView view;
    workers::ThumbnailWorkers thumbnails;
    workers::CompressionWorker compression;
    commands::CommandContext context { .web_view = view, .library = library, .thumbnails = thumbnails, .compression = compression };
    using protocol::Message;
    Message const messages[] = {
        { Message::S3ListBuckets { 1 } },
        { Message::S3ListObjects { 2, "photos", std::nullopt, "a/", std::nullopt } },
        { Message::S3ImportObject { 3, "photos", "eu-west-1", "a/b.png", std::nullopt } },
    };
    for (auto const& message : messages)
        EXPECT_TRUE(commands::dispatch_s3_command(context, message));
    std::vector<Sent> const expected {
        { "s3Buckets", R"([1,[],"S3 worker is unavailable"])" },
        { "s3Objects", R"([2,"photos","","a/",[],[],null,"S3 worker is unavailable"])" },
        { "s3Import", R"([3,null,"Could not create the local capture: S3 worker is unavailable"])" },
    };
    EXPECT_EQ(view.sent, expected);
    EXPECT_FALSE(commands::dispatch_s3_command(context, Message { Message::Image { "x" } }));
}

}
}
