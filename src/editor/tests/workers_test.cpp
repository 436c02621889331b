/*
 * Tests the thumbnail pool and the compression worker, both with real images and movies and with
 * substitute jobs that block at a gate. A test queues work with request, which may refuse it as
 * busy, and polls drain until the expected results are in. Where it matters which jobs are running
 * and which still wait, the test first waits for the running ones to enter the gate, then fills
 * the queue or drops the pool, and opens the gate afterwards. Polling loops have deadlines, so
 * lost results fail a test instead of hanging it.
 */
#include "editor/session/workers/compression_worker.hpp"
#include "editor/session/workers/thumbnail_workers.hpp"

#include "core/encode/compress_png.hpp"
#include "core/encode/still.hpp"
#include "support/movies.hpp"
#include "support/support.hpp"

#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace velmox_editor::session::workers {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Holds the workers inside their job until the test opens it, and counts who came in.
class Gate {
public:
    // The count rises before the wait, so a test can tell that a worker is inside while the gate
    // is still shut. Waiting releases the mutex, which lets others enter. Once open, the gate
    // stays open and later callers pass straight through.
    void pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_entered;
        // The test and the workers wait on the same condition for different things, so all of them
        // must be woken to check their own.
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void wait_for_entered(int count)
    {
        std::unique_lock lock(m_mutex);
        // ASSERT needs a function returning void, and on failure it leaves only this one; the
        // calling test goes on.
        ASSERT_TRUE(m_changed.wait_for(lock, 60s, [&] { return m_entered >= count; })) << m_entered << " entered";
    }
    int entered()
    {
        std::lock_guard lock(m_mutex);
        return m_entered;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_entered = 0;
};

// Drains until `count` results have come, or gives up after a minute.
template<typename Pool>
auto drain_until(Pool& pool, std::size_t count)
{
    // Takes its type from drain, so one helper serves both the thumbnail pool and the compression
    // worker.
    decltype(pool.drain()) all;
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (all.size() < count && std::chrono::steady_clock::now() < deadline) {
        for (auto& result : pool.drain())
            all.push_back(std::move(result));
        std::this_thread::sleep_for(5ms);
    }
    // One drain may bring more than was asked for, so this catches surplus results as well as
    // missing ones.
    EXPECT_EQ(all.size(), count);
    return all;
}

Bytes png(std::uint32_t width, std::uint32_t height)
{
    auto image = velmox_core::Image::blank(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* p = image.pixel(x, y);
            // The cast keeps the low eight bits, so the ramp wraps: x = 37 gives 259, stored as 3.
            // The pattern keeps the picture from being one flat colour.
            p[0] = static_cast<std::uint8_t>(x * 7);
            p[1] = static_cast<std::uint8_t>(y * 3);
            p[2] = static_cast<std::uint8_t>(x ^ y);
            p[3] = 255;
        }
    }
    auto encoded = velmox_core::encode::encode_still(image, velmox_core::encode::StillFormat::Png);
    EXPECT_TRUE(encoded) << encoded.error().full();
    return encoded ? *encoded : Bytes {};
}

void write_bytes(std::filesystem::path const& path, Bytes const& bytes)
{
    velmox::test::write_file(path, std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
}

ThumbnailJob still(std::string id, std::filesystem::path path)
{
    // The last member is false for a still picture; the recordings test passes true.
    return { std::move(id), std::move(path), false };
}

TEST(ThumbnailWorkers, StillsComeBackNoLargerThanTheThumbnailSize)
{
    velmox::test::TempDir folder;
    struct Source {
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t thumbnail_width;
        std::uint32_t thumbnail_height;
    };
    // The longer side is brought down to 480 and the other follows: 1200 by 600 scales by 0.4 to
    // 480 by 240, and 300 by 960 by a half to 150 by 480. 481 is just over the limit.
    Source const sources[] = {
        { 1200, 600, 480, 240 },
        { 300, 960, 150, 480 },
        { 481, 481, 480, 480 },
        // Never enlarged.
        { 120, 80, 120, 80 },
    };
    std::map<std::string, Source> expected;
    ThumbnailWorkers pool;
    std::vector<ThumbnailJob> waiting;
    for (int i = 0; i < 40; ++i) {
        // Forty captures cycle through the four sizes, ten of each.
        auto const& source = sources[i % std::size(sources)];
        auto const id = fmt::format("capture-{}", i);
        auto const path = folder / (id + ".png");
        write_bytes(path, png(source.width, source.height));
        expected.emplace(id, source);
        waiting.push_back(still(id, path));
    }
    // The page asks again for what the pool was too busy to take.
    std::vector<ThumbnailJobResult> results;
    auto const deadline = std::chrono::steady_clock::now() + 120s;
    // Goes on until nothing waits and all results are in. Requests and drains share the loop, so
    // finished work is collected while refused jobs are offered again.
    while ((!waiting.empty() || results.size() < expected.size()) && std::chrono::steady_clock::now() < deadline) {
        std::vector<ThumbnailJob> again;
        for (auto& job : waiting) {
            auto queued = pool.request(job);
            if (!queued) {
                EXPECT_EQ(queued.error().message, "thumbnail queue is busy");
                // Moved only after the refusal. The request was given the job by name, without a
                // move, so the job is still whole here.
                again.push_back(std::move(job));
            }
        }
        waiting = std::move(again);
        for (auto& result : pool.drain())
            results.push_back(std::move(result));
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(results.size(), expected.size());
    for (auto const& result : results) {
        ASSERT_TRUE(result.thumbnail) << result.capture_id << ": " << result.thumbnail.error();
        auto const& source = expected.at(result.capture_id);
        EXPECT_LE(std::max(result.thumbnail->width, result.thumbnail->height), thumbnail_size);
        EXPECT_EQ(result.thumbnail->width, source.thumbnail_width) << result.capture_id;
        EXPECT_EQ(result.thumbnail->height, source.thumbnail_height) << result.capture_id;
        EXPECT_FALSE(result.thumbnail->png.empty());
    }
}

// Posters of every awkward movie size, made on both threads at once as the gallery asks
// for them.
TEST(ThumbnailWorkers, RecordingsOfEverySizeGiveTheirPosters)
{
    velmox::test::TempDir folder;
    std::map<std::string, velmox::test::MovieSize> expected;
    ThumbnailWorkers pool;
    for (auto const size : velmox::test::awkward_movie_sizes()) {
        auto const id = fmt::format("recording-{}x{}", size.width, size.height);
        auto const path = velmox::test::encode_test_movie(folder / (id + ".mp4"), size);
        expected.emplace(id, size);
        auto const queued = pool.request({ id, path, true });
        // There is no second try here: a busy queue fails the test at once.
        ASSERT_TRUE(queued) << id << ": " << queued.error().message;
    }
    for (auto const& result : drain_until(pool, expected.size())) {
        ASSERT_TRUE(result.thumbnail) << result.capture_id << ": " << result.thumbnail.error();
        auto const size = expected.at(result.capture_id);
        // All but the widest fit the thumbnail at their own size.
        if (size.width <= thumbnail_size) {
            EXPECT_EQ(result.thumbnail->width, size.width) << result.capture_id;
        }
        EXPECT_LE(std::max(result.thumbnail->width, result.thumbnail->height), thumbnail_size) << result.capture_id;
        EXPECT_FALSE(result.thumbnail->png.empty());
    }
}

// A pool whose threads wait at the gate before making each thumbnail.
struct GatedPool {
    // Must stay ahead of the pool, whose initialiser copies this pointer into the job. The copy
    // keeps the gate alive for a thread that is still inside after the pool has gone.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    ThumbnailWorkers pool { [gate = gate](ThumbnailJob const& job) -> velmox::Result<velmox_core::thumbnail::GeneratedThumbnail> {
        gate->pass();
        // The capture id serves as the picture's bytes and no file is opened, so the paths in the
        // gated tests need not exist.
        return velmox_core::thumbnail::GeneratedThumbnail { Bytes(job.capture_id.begin(), job.capture_id.end()), 1, 1 };
    } };
};

TEST(ThumbnailWorkers, OneJobPerCaptureUntilItsResultIsDrained)
{
    GatedPool gated;
    EXPECT_TRUE(gated.pool.request(still("a", "/a.png")));
    // Accepted, but adds no job: the capture is still pending, and the gate is shut, so the first
    // job cannot have finished.
    EXPECT_TRUE(gated.pool.request(still("a", "/a.png")));
    gated.gate->open();
    auto const results = drain_until(gated.pool, 1);
    // Gives a wrongly queued second job time to run and show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(gated.pool.drain().empty()) << "a second job ran";
    EXPECT_EQ(gated.gate->entered(), 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].capture_id, "a");

    // Drained, the capture may be asked for again.
    EXPECT_TRUE(gated.pool.request(still("a", "/a.png")));
    drain_until(gated.pool, 1);
    // The gate is still open, so the new job went straight through and raised the count from 1 to
    // 2.
    EXPECT_EQ(gated.gate->entered(), 2);
}

TEST(ThumbnailWorkers, AFullQueueIsBusyAndTheRefusedCaptureIsAcceptedLater)
{
    GatedPool gated;
    // Both threads hold a job, so the next ones wait in the queue.
    EXPECT_TRUE(gated.pool.request(still("running-0", "/0.png")));
    EXPECT_TRUE(gated.pool.request(still("running-1", "/1.png")));
    // Without this wait, the first two jobs might still take up places in the queue, and the fill
    // below would be refused too soon.
    gated.gate->wait_for_entered(2);
    for (std::size_t i = 0; i < thumbnail_queue_capacity; ++i)
        EXPECT_TRUE(gated.pool.request(still(fmt::format("waiting-{}", i), "/w.png")));
    auto refused = gated.pool.request(still("late", "/late.png"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "thumbnail queue is busy");

    gated.gate->open();
    // The two running jobs and a full queue of waiting ones; the refused capture gives no result.
    drain_until(gated.pool, thumbnail_queue_capacity + 2);
    // The refusal must not leave the capture marked as pending, or this request would be accepted
    // without ever running a job.
    EXPECT_TRUE(gated.pool.request(still("late", "/late.png")));
    auto const late = drain_until(gated.pool, 1);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0].capture_id, "late");
}

TEST(ThumbnailWorkers, ACorruptImageGivesAnErrorAndALaterRequestTriesAgain)
{
    velmox::test::TempDir folder;
    auto const path = folder / "capture.png";
    // The text starts with a valid PNG signature, so it looks like a picture until it is decoded.
    velmox::test::write_file(path, "\x89PNG\r\n\x1a\n not really a picture");
    ThumbnailWorkers pool;
    ASSERT_TRUE(pool.request(still("capture", path)));
    auto const failed = drain_until(pool, 1);
    ASSERT_EQ(failed.size(), 1u);
    // The request was accepted, so the failure comes back as the job's result.
    ASSERT_FALSE(failed[0].thumbnail);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(failed[0].thumbnail.error().rfind(fmt::format("could not thumbnail {}", path.string()), 0), 0u)
        << failed[0].thumbnail.error();

    // Same path and same id, now with a real picture. Neither the pending mark nor the earlier
    // error may stick to the capture.
    write_bytes(path, png(64, 32));
    ASSERT_TRUE(pool.request(still("capture", path)));
    auto const retried = drain_until(pool, 1);
    ASSERT_EQ(retried.size(), 1u);
    ASSERT_TRUE(retried[0].thumbnail) << retried[0].thumbnail.error();
    EXPECT_EQ(retried[0].thumbnail->width, 64u);
}

TEST(ThumbnailWorkers, ThreadsOutliveAPoolDroppedMidJob)
{
    // Both are shared with the job by value, because the threads go on using them after the pool's
    // scope has closed.
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::atomic<int>>(0);
    {
        ThumbnailWorkers pool([gate, finished](ThumbnailJob const&) -> velmox::Result<velmox_core::thumbnail::GeneratedThumbnail> {
            gate->pass();
            ++*finished;
            return velmox_core::thumbnail::GeneratedThumbnail {};
        });
        for (auto const* id : { "a", "b", "c", "d" })
            EXPECT_TRUE(pool.request(still(id, "/x.png")));
        // Both threads must be inside their jobs before the pool is dropped, or the stop flag
        // could keep them from starting. The gate is still shut when the scope ends, so a
        // destructor that joined the threads would hang here.
        gate->wait_for_entered(2);
    }
    // The two running jobs finish into a closed channel; the stop flag keeps the queued ones from
    // starting.
    gate->open();
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (*finished < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    // Time for "c" or "d" to start if the stop flag failed to hold them back; both counts must
    // stay at 2.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(*finished, 2);
    EXPECT_EQ(gate->entered(), 2);
}

TEST(CompressionWorker, EstimatesReportBothSizesOrTheOptimisersMessage)
{
    auto const source = png(200, 120);
    // Already compressed at level 6. Row 2 feeds it in again at that level, where nothing more can
    // be gained.
    auto const optimal = velmox_core::encode::compress_png(source, 6);
    ASSERT_TRUE(optimal) << optimal.error().full();

    struct Case {
        std::uint64_t request_id;
        Bytes png;
        std::uint8_t level;
        std::string error;
        bool same_size;
    };
    // The bad level and the empty picture are both accepted by request; their errors arrive with
    // the result.
    Case const cases[] = {
        { 1, source, 3, "", false },
        // The optimiser gives back what it cannot make smaller.
        { 2, *optimal, 6, "", true },
        { 3, source, 7, "PNG compression level must be between 0 and 6", false },
        { 4, {}, 3, "cannot compress an empty PNG", false },
    };
    CompressionWorker worker;
    for (auto const& c : cases) {
        // One at a time: the queue holds only two.
        ASSERT_TRUE(worker.request({ c.request_id, c.png, c.level }));
        auto const results = drain_until(worker, 1);
        ASSERT_EQ(results.size(), 1u);
        auto const& result = results[0];
        EXPECT_EQ(result.request_id, c.request_id);
        // The input size is reported for failures too, so it is checked before the two kinds of
        // result part ways.
        EXPECT_EQ(result.input_size, c.png.size());
        if (!c.error.empty()) {
            ASSERT_FALSE(result.output_size);
            EXPECT_EQ(result.output_size.error(), c.error);
            continue;
        }
        ASSERT_TRUE(result.output_size) << result.output_size.error();
        EXPECT_LE(*result.output_size, result.input_size);
        if (c.same_size) {
            EXPECT_EQ(*result.output_size, result.input_size);
        }
    }
}

TEST(CompressionWorker, TwoWaitingEstimatesMakeItBusy)
{
    auto gate = std::make_shared<Gate>();
    // Gives the input back unchanged once the gate lets it through, so only the queue is under
    // test.
    CompressionWorker worker([gate](std::span<std::uint8_t const> png, std::uint8_t) -> velmox::Result<Bytes> {
        gate->pass();
        return Bytes(png.begin(), png.end());
    });
    ASSERT_TRUE(worker.request({ 1, Bytes(10), 3 }));
    // The first job has to leave the queue before the next two fill it. One job then runs and two
    // wait, so the fourth finds no room.
    gate->wait_for_entered(1);
    EXPECT_TRUE(worker.request({ 2, Bytes(20), 3 }));
    EXPECT_TRUE(worker.request({ 3, Bytes(30), 3 }));
    auto busy = worker.request({ 4, Bytes(40), 3 });
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message, "compression estimator is busy");
    gate->open();
    auto const results = drain_until(worker, 3);
    ASSERT_EQ(results.size(), 3u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Index 0 must hold request 1 with 10 bytes, index 1 request 2 with 20, and index 2
        // request 3 with 30.
        EXPECT_EQ(results[i].request_id, i + 1) << "in arrival order";
        EXPECT_EQ(results[i].input_size, 10 * (i + 1));
    }
}

}
}
