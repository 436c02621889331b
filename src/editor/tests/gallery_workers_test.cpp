// The gallery's workers on their own: text recognition runs, the screenshot-folder scan and
// the bulk export of originals, over real files in temporary folders.

#include "editor/session/workers/bulk_export_worker.hpp"
#include "editor/session/workers/ocr_worker.hpp"
#include "editor/session/workers/screenshot_import_worker.hpp"

#include "core/config/directories.hpp"
#include "core/config/preferences.hpp"
#include "core/encode/still.hpp"
#include "core/library/library.hpp"
#include "core/tests/library_test_support.hpp"
#include "editor/session/s3/image_key.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <fcntl.h>
#include <future>
#include <set>
#include <unistd.h>
#include <thread>

namespace velmox_editor::session::workers {
namespace {

using namespace std::chrono_literals;

// Drains until `last` holds for the newest event, or gives up after a minute.
template<typename Worker, typename Last>
auto drain_until(Worker& worker, Last last)
{
    // The decltype operand is not evaluated, so nothing is drained here. It only borrows the
    // container type that the worker's drain() returns.
    decltype(worker.drain()) all;
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    // Only the newest event is tested, so the wait ends when the final event is the last of its
    // batch. If anything follows it, draining goes on until the deadline.
    while ((all.empty() || !last(all.back())) && std::chrono::steady_clock::now() < deadline) {
        for (auto& event : worker.drain())
            all.push_back(std::move(event));
        std::this_thread::sleep_for(5ms);
    }
    // A timeout records a failure but still returns what was gathered, so the caller's own
    // comparison can show which events are missing.
    EXPECT_TRUE(!all.empty() && last(all.back())) << all.size() << " events";
    return all;
}

// A complete event closes a run, so this serves as the stopping condition for drain_until in the
// recognition tests.
bool run_complete(OcrWorkerEvent const& event)
{
    return std::holds_alternative<OcrWorkerEvent::Complete>(event.what);
}

std::vector<OcrCandidate> candidates(std::string_view run, std::size_t count)
{
    // Numbering starts at 1, so candidates("run", 2) gives the ids "run-1" and "run-2" with
    // matching paths. No such files are needed, because the tests that use them replace the
    // reader.
    std::vector<OcrCandidate> list;
    for (std::size_t i = 1; i <= count; ++i)
        list.push_back({ fmt::format("{}-{}", run, i), fmt::format("/captures/{}-{}.png", run, i) });
    return list;
}

// Recognises a file's name as its text; a name containing "broken" cannot be read.
velmox::Result<std::string> name_as_text(std::filesystem::path const& path)
{
    // The error carries a second, inner cause. The run test below uses it to check that only the
    // outer message reaches the event.
    if (path.stem().string().find("broken") != std::string::npos)
        return velmox::fail(fmt::format("could not recognize text in {}", path.string()), velmox::Error { "not an image", {} });
    return path.stem().string();
}

// Events must arrive in candidate order, each with its position and the total, and a failed
// capture must use up its position like any other.
TEST(OcrWorker, ARunReportsEveryCaptureInOrderThenCompletes)
{
    OcrWorker worker(name_as_text);
    auto list = candidates("run", 3);
    // Only the path changes. The id stays "run-2", so the failure event must be labelled by id and
    // not by file name.
    list[1].path = "/captures/broken.png";
    ASSERT_EQ(worker.start(list).value(), 3u);
    auto const events = drain_until(worker, run_complete);
    std::vector<OcrWorkerEvent> const expected {
        { OcrWorkerEvent::Recognized { "run-1" }, "run-1", 1, 3 },
        // The failure is its own one-line message; the next capture is still read.
        { OcrWorkerEvent::Failed { "could not recognize text in /captures/broken.png" }, "run-2", 2, 3 },
        { OcrWorkerEvent::Recognized { "run-3" }, "run-3", 3, 3 },
        { OcrWorkerEvent::Complete {}, "", 3, 3 },
    };
    EXPECT_EQ(events, expected);
}

// The reader reports a failure if it is ever called, so the test catches a run that starts for an
// empty list as well as stray events.
TEST(OcrWorker, NoCandidatesStartNothing)
{
    OcrWorker worker([](std::filesystem::path const&) -> velmox::Result<std::string> {
        ADD_FAILURE() << "nothing should be read";
        return "";
    });
    EXPECT_EQ(worker.start({}).value(), 0u);
    // The pause gives a wrongly started run time to show itself before the events are checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(worker.drain().empty());
}

// The first run is held inside its second capture while a new run is started. None of the first
// run's events may come out, not even the one for "first-1", which was read before the
// replacement.
TEST(OcrWorker, ANewRunReplacesTheOneInProgress)
{
    std::promise<void> reading_second;
    std::promise<void> release;
    // A shared future can be copied into the reader and waited on there, while the test keeps the
    // promise that releases it.
    auto released = release.get_future().share();
    OcrWorker worker([&, released](std::filesystem::path const& path) -> velmox::Result<std::string> {
        if (path.stem() == "first-2") {
            // A promise can be fulfilled only once. That holds here because "first-2" occurs once
            // in one run.
            reading_second.set_value();
            released.wait();
        }
        return path.stem().string();
    });
    ASSERT_EQ(worker.start(candidates("first", 4)).value(), 4u);
    reading_second.get_future().wait();
    // The old run is still blocked at this point, and its release comes only afterwards. If
    // start() waited for the old run to end, the test would hang here.
    ASSERT_EQ(worker.start(candidates("second", 2)).value(), 2u);
    release.set_value();
    auto const events = drain_until(worker, run_complete);
    std::vector<OcrWorkerEvent> const expected {
        { OcrWorkerEvent::Recognized { "second-1" }, "second-1", 1, 2 },
        { OcrWorkerEvent::Recognized { "second-2" }, "second-2", 2, 2 },
        { OcrWorkerEvent::Complete {}, "", 2, 2 },
    };
    EXPECT_EQ(events, expected);
}

// Otherwise a run could still be inside Tesseract while the program's static objects go.
TEST(OcrWorker, ItsEndWaitsForTheCaptureACancelledRunIsReading)
{
    std::promise<void> reading;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> finished { false };
    // On a loaded machine the run can reach the second capture before the end has cancelled it.
    std::atomic<bool> announced { false };
    auto worker = std::make_unique<OcrWorker>([&, released](std::filesystem::path const& path) -> velmox::Result<std::string> {
        // The exchange returns the previous value, so only the first capture fulfils the promise.
        // Doing so a second time would throw inside the reader.
        if (!announced.exchange(true))
            reading.set_value();
        released.wait();
        finished = true;
        return path.stem().string();
    });
    ASSERT_EQ(worker->start(candidates("slow", 2)).value(), 2u);
    reading.get_future().wait();
    // The destructor is expected to block until the reader returns, so it runs on another thread.
    // On this one it would never reach the release below.
    auto ended = std::async(std::launch::async, [&] { worker.reset(); });
    // A timeout is the wanted result: 100 ms later the destructor is still waiting for the capture
    // being read.
    EXPECT_EQ(ended.wait_for(100ms), std::future_status::timeout);
    release.set_value();
    ended.get();
    // The flag is set inside the reader after its release, so seeing it here shows that
    // destruction did not overtake the reading.
    EXPECT_TRUE(finished);
}

// The worker is built without a replacement reader, so its default recognition runs. A file that
// does not exist must give one failure and then the normal end of the run.
TEST(OcrWorker, AMissingFileFailsWithTesseractAndTheRunGoesOn)
{
    velmox::test::TempDir folder;
    OcrWorker worker;
    ASSERT_EQ(worker.start({ { "gone", folder / "gone.png" } }).value(), 1u);
    auto const events = drain_until(worker, run_complete);
    // One failure plus the closing event. The size is asserted first because the next line indexes
    // the list.
    ASSERT_EQ(events.size(), 2u);
    auto const* failed = std::get_if<OcrWorkerEvent::Failed>(&events[0].what);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message, fmt::format("could not recognize text in {}", (folder / "gone.png").string()));
}

}
}

namespace velmox_editor::session::screenshots {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string png(std::uint32_t width, std::uint32_t height)
{
    auto image = velmox_core::Image::blank(width, height);
    // Every pixel is made fully opaque by setting its fourth channel to 255.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            image.pixel(x, y)[3] = 255;
    auto const encoded = velmox_core::encode::encode_still(image, velmox_core::encode::StillFormat::Png);
    // ASSERT needs a function that returns void, so a failed encode is recorded here and an empty
    // string is returned.
    EXPECT_TRUE(encoded) << encoded.error().full();
    return encoded ? std::string(encoded->begin(), encoded->end()) : std::string {};
}

// A small image followed by zeros up to `size` bytes; the zeros take no room on disk.
void padded_png(fs::path const& path, std::uint64_t size)
{
    velmox::test::write_file(path, png(4, 4));
    // truncate lengthens the file as well as shortening it, and the added part reads as zeros. The
    // image data at the front stays intact.
    ASSERT_EQ(::truncate(path.c_str(), off_t(size)), 0);
}

void set_time(fs::path const& path, int seconds)
{
    // The seconds count from the file clock's own epoch, so they do not name a particular calendar
    // date. Only the order between files and the fact of a change matter to the tests.
    fs::last_write_time(path, fs::file_time_type(std::chrono::seconds(1'800'000'000 + seconds)));
}

std::vector<std::string> names(std::vector<ScreenshotCandidate> const& candidates)
{
    std::vector<std::string> listed;
    for (auto const& candidate : candidates)
        listed.push_back(candidate.name);
    return listed;
}

// Accepted files must come out by falling time and then by name, while files of other kinds,
// links, folders and oversized images are dropped without an error.
TEST(ScreenshotScan, NewImagesComeNewestFirstAndEqualTimesByName)
{
    velmox::test::TempDir folder;
    struct File {
        char const* name;
        int time;
    };
    // The names that must be refused carry time 40, later than any other time in this table, so
    // one that slipped through would appear near the front of the list. The two files at time 10
    // are written b before a, so their order must come from the name.
    File const files[] = {
        { "b.png", 10 }, { "a.png", 10 }, { "newest.jpg", 30 }, { "SHOT.PNG", 20 }, { "photo.WebP", 5 },
        // Not image names.
        { "png", 40 }, { "notes.txt", 40 }, { "ends-in-dot.", 40 }, { "archive.png.zip", 40 },
    };
    for (auto const& file : files) {
        velmox::test::write_file(folder / file.name, png(4, 4));
        set_time(folder / file.name, file.time);
    }
    // Both entries have an image extension but are not regular files: one is a link to an image
    // that is already listed, the other a directory.
    fs::create_symlink(folder / "b.png", folder / "link.png");
    fs::create_directory(folder / "folder.png");
    // Exactly the limit is taken; one byte more is left without a word.
    padded_png(folder / "limit.png", max_screenshot_bytes);
    // Time 1 is older than all the others, so this file must be listed last.
    set_time(folder / "limit.png", 1);
    padded_png(folder / "over.png", max_screenshot_bytes + 1);

    auto const candidates = scan_candidates({ folder.path(), {} });
    ASSERT_TRUE(candidates) << candidates.error().full();
    EXPECT_EQ(names(*candidates), (std::vector<std::string> { "newest.jpg", "SHOT.PNG", "a.png", "b.png", "photo.WebP", "limit.png" }));
    auto const& newest = candidates->front();
    // The temporary folder may itself be reached through a link, so the expected path is resolved
    // before it is compared.
    auto const resolved = fs::canonical(folder / "newest.jpg").string();
    EXPECT_EQ(newest.path, resolved);
    EXPECT_EQ(newest.provenance.path, resolved);
    // The identity joins path, modification time and size, so a changed time or size gives the
    // same path a new identity.
    EXPECT_EQ(newest.identity, fmt::format("{}:{}:{}", resolved, newest.provenance.modified_ns, newest.provenance.source_bytes));
}

// A file counts as already taken only while its path, modification time and size all match the
// record passed to the scan.
TEST(ScreenshotScan, AFileTakenBeforeReturnsOnlyOnceEdited)
{
    velmox::test::TempDir folder;
    velmox::test::write_file(folder / "shot.png", png(4, 4));
    auto const first = scan_candidates({ folder.path(), {} });
    ASSERT_EQ(first->size(), 1u);
    auto const& provenance = first->front().provenance;
    // The second member lists the files taken before. It is filled from the first scan's own
    // provenance, so the match is exact.
    ScanRequest const again { folder.path(), { { provenance.path, provenance.modified_ns, provenance.source_bytes } } };
    EXPECT_TRUE(scan_candidates(again)->empty());
    // Only the time changes while the size stays the same, so the modification time alone must be
    // enough to bring the file back.
    set_time(folder / "shot.png", 100);
    EXPECT_EQ(names(*scan_candidates(again)), std::vector<std::string> { "shot.png" });
}

// The candidate comes from an earlier scan and the file grows before it is imported, so the import
// has to check the size again and cannot rely on what the scan saw.
TEST(ScreenshotImport, AFileThatGrewPastTheLimitIsNotRead)
{
    velmox::test::TempDir folder;
    padded_png(folder / "limit.png", max_screenshot_bytes);
    auto const candidates = scan_candidates({ folder.path(), {} });
    ASSERT_EQ(candidates->size(), 1u);
    auto const imported = import_candidate(candidates->front());
    auto const* image = std::get_if<ScreenshotImportEvent::Imported>(&imported.value);
    ASSERT_NE(image, nullptr);
    // The zeros after the image do not disturb decoding: the padded file still reads as the 4
    // pixel wide picture at its front.
    EXPECT_EQ(image->width, 4u);

    // This rewrites the same path one byte over the limit, while the candidate still describes the
    // smaller file.
    padded_png(folder / "limit.png", max_screenshot_bytes + 1);
    auto const grown = import_candidate(candidates->front());
    // The message names only the file and gives no reason, and the identity is the one recorded by
    // the scan.
    EXPECT_EQ(grown, (ScreenshotImportEvent { ScreenshotImportEvent::Failed {
                         candidates->front().identity, "limit.png", "Could not import limit.png" } }));
}

std::vector<ScreenshotImportEvent> drain_until_complete(ScreenshotImportWorker& worker)
{
    // This reuses the helper from the workers namespace. It suits tests with one scan, since it
    // stops once a complete event is the newest.
    return velmox_editor::session::workers::drain_until(
        worker, [](ScreenshotImportEvent const& event) { return std::holds_alternative<ScreenshotImportEvent::Complete>(event.value); });
}

// While one scan runs, a second request may wait and a third is refused. The waiting scan must
// then run in full after the first.
TEST(ScreenshotImportWorker, OneScanRunsAndOneWaits)
{
    velmox::test::TempDir folder;
    auto worker = ScreenshotImportWorker::create();
    ASSERT_TRUE(worker) << worker.error().full();
    ASSERT_TRUE(worker->request(folder / "missing", {}));
    // A folder that does not exist is not an error: the scan ends at once with nothing but its
    // complete event.
    EXPECT_EQ(drain_until_complete(*worker), std::vector<ScreenshotImportEvent> { { ScreenshotImportEvent::Complete {} } });

    // More events than the channel holds keep the first scan running until they are drained.
    // A second apart, so that the newest is 39 however fast the files were written.
    auto const written = std::filesystem::file_time_type::clock::now() - 1h;
    // Names run from "00.png" to "39.png" with times rising by a second each, so "39.png" is the
    // newest and must be announced first.
    for (int i = 0; i < 40; ++i) {
        auto const file = folder / fmt::format("{:02}.png", i);
        velmox::test::write_file(file, png(2, 2));
        std::filesystem::last_write_time(file, written + std::chrono::seconds(i));
    }
    ASSERT_TRUE(worker->request(folder.path(), {}));
    std::vector<ScreenshotImportEvent> events;
    auto const deadline = std::chrono::steady_clock::now() + 120s;
    // The first events prove that the first scan has begun. The next request then waits behind it
    // instead of being the one that runs.
    while (events.empty() && std::chrono::steady_clock::now() < deadline)
        events = worker->drain();
    ASSERT_FALSE(events.empty());
    // This request takes the single waiting place, which is why the one right after it must be
    // refused.
    ASSERT_TRUE(worker->request(folder.path(), {}));
    auto const third = worker->request(folder.path(), {});
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().message, "screenshot scan is already queued");

    auto const is_complete = [](ScreenshotImportEvent const& event) { return std::holds_alternative<ScreenshotImportEvent::Complete>(event.value); };
    // Two complete events are needed, one per scan, so the loop counts them over everything
    // collected. It also covers events already drained above.
    while (std::ranges::count_if(events, is_complete) < 2 && std::chrono::steady_clock::now() < deadline) {
        for (auto& event : worker->drain())
            events.push_back(std::move(event));
        std::this_thread::sleep_for(5ms);
    }
    // Both scans ran whole, one after the other: 40 announced, 40 read, then complete.
    ASSERT_EQ(events.size(), 162u);
    // Each scan gives 40 + 40 + 1 = 81 events, so the first ends at index 80 and the second at
    // index 161.
    EXPECT_TRUE(is_complete(events[80]));
    EXPECT_TRUE(is_complete(events[161]));
    EXPECT_EQ(std::get<ScreenshotImportEvent::Importing>(events.front().value).name, "39.png");
}

// Unlike a missing folder, a path that exists but is not a folder is reported as a failure, and
// the complete event still follows.
TEST(ScreenshotImportWorker, AFolderThatCannotBeReadFailsTheScan)
{
    velmox::test::TempDir folder;
    velmox::test::write_file(folder / "file", "");
    auto worker = ScreenshotImportWorker::create();
    ASSERT_TRUE(worker);
    ASSERT_TRUE(worker->request(folder / "file", {}));
    auto const events = drain_until_complete(*worker);
    ASSERT_EQ(events.size(), 2u);
    auto const& failed = std::get<ScreenshotImportEvent::Failed>(events[0].value);
    // There is no image to name when the folder itself fails, so fixed texts stand in for the
    // identity and the name.
    EXPECT_EQ(failed.identity, "directory-scan");
    EXPECT_EQ(failed.name, "Screenshot folder");
    EXPECT_EQ(failed.message, fmt::format("Could not read {}", (folder / "file").string()));
}

// The extension is compared without regard to case and is taken from the last path component only.
// So "shot.png/readme" is refused, and so is "png", which has no dot.
TEST(ImageKey, OnlyTheThirteenImageExtensionsAreSupported)
{
    struct Case {
        std::string_view key;
        bool supported;
    };
    Case const cases[] = {
        { "shot.png", true }, { "SHOT.PNG", true }, { "a/b/c.JpEg", true }, { "x.tiff", true }, { "x.heif", true },
        { "x.avif", true }, { "x.tga", true }, { "x.ico", true },
        // The dot alone with nothing before it still counts by its extension.
        { "folder/.png", true },
        { "png", false }, { "shot.", false }, { "shot.svg", false }, { "shot.png/readme", false }, { "shot.png.gz", false },
        { "", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(s3::is_supported_image_key(c.key), c.supported) << c.key;
}

}
}

namespace velmox_editor::gallery {
namespace {

using namespace std::chrono_literals;
using velmox_core::library::Library;
using velmox_core::library::test::value_or_throw;
namespace fs = std::filesystem;

// Polls until the export hands over its result, whether success or failure. After a minute it
// returns an error of its own, so a stuck export shows up as a failed result with a clear message.
velmox::Result<BulkExportResult> wait_for(BulkExportWorker& worker)
{
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto outcome = worker.poll())
            return std::move(*outcome);
        std::this_thread::sleep_for(5ms);
    }
    return velmox::fail("the bulk export did not end within a minute");
}

std::vector<fs::path> export_folders(fs::path const& save_folder)
{
    std::vector<fs::path> found;
    // The directory iterator throws on a missing path, and the save folder may not exist when
    // nothing has been exported, so that case returns an empty list.
    if (!fs::exists(save_folder))
        return found;
    for (auto const& entry : fs::directory_iterator(save_folder))
        if (entry.path().filename().string().starts_with("Velmox Export "))
            found.push_back(entry.path());
    return found;
}

// The order of the members matters. The home is set up before the library opens and the save
// folder is looked up, and the worker, declared last, is destroyed first.
class BulkExport : public ::testing::Test {
protected:
    std::string add(std::uint8_t shade, std::optional<std::string> app = std::nullopt)
    {
        // The shade changes the argument for the image bytes, 65 for shade 1 and 66 for shade 2,
        // so that the copies can be told apart by content.
        std::vector<std::uint8_t> const png = velmox_core::library::test::png_bytes(64 + shade);
        auto const entry = value_or_throw(library.add_with_provenance(png, 8, 8, { .source_app = app }, std::nullopt,
            velmox_core::filename::OffsetDateTime::now_local()));
        return entry.id;
    }
    // The entry is dereferenced unchecked, so the id must be one that the library still holds.
    fs::path source(std::string const& id) const { return library.dir / library.entry(id)->file; }

    velmox::test::TempHome home;
    Library library = value_or_throw(Library::open());
    fs::path save_folder = value_or_throw(velmox_core::config::default_screenshot_directory());
    BulkExportWorker worker;
};

// All three refusals come straight from start(), before any folder is made. A refused start must
// leave nothing to poll and must not block the valid export that follows.
TEST_F(BulkExport, RefusedSelectionsCopyNothing)
{
    auto const id = add(1);
    struct Case {
        std::vector<std::string> ids;
        std::string_view error;
    };
    Case const cases[] = {
        { {}, "select at least one capture to export" },
        // Counted before repeated ids are dropped.
        { std::vector<std::string>(501, id), "bulk exports cannot exceed 500 captures" },
        { { id, "deleted-capture" }, "capture deleted-capture is no longer in the library" },
    };
    for (auto const& c : cases) {
        auto const started = worker.start(library, c.ids);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().full(), c.error);
        // A refusal is reported once, by start() itself, and never a second time through poll().
        EXPECT_FALSE(worker.poll());
    }
    EXPECT_TRUE(export_folders(save_folder).empty());

    ASSERT_TRUE(worker.start(library, { id }));
    // No poll comes between the two starts, so the first export's result has not yet been
    // collected when the second is refused.
    auto const second = worker.start(library, { id });
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "another bulk export is already running");
    // Waiting here shows that the refused start did not disturb the first export, and lets it
    // finish before the fixture is taken down.
    EXPECT_TRUE(wait_for(worker));
}

// Repeated ids are dropped after the limit is checked, and each remaining capture is written under
// the name the default template gives it.
TEST_F(BulkExport, EachCaptureIsCopiedOnceByteForByteUnderItsRenderedName)
{
    auto const first = add(1, "Terminal");
    auto const second = add(2, "Browser");
    // 500 ids pass even though they name two captures.
    std::vector<std::string> ids;
    // 250 rounds of two ids make exactly 500, the largest selection accepted, but only two
    // distinct captures.
    for (int i = 0; i < 250; ++i) {
        ids.push_back(first);
        ids.push_back(second);
    }
    ASSERT_TRUE(worker.start(library, ids));
    auto const result = wait_for(worker);
    ASSERT_TRUE(result) << result.error().full();
    EXPECT_EQ(result->copied, 2u);
    EXPECT_EQ(result->folder.parent_path(), save_folder);
    std::size_t files = 0;
    // Each boolean adds 0 or 1, so this counts the regular files. Together with the two name
    // checks below it rules out extra copies.
    for (auto const& entry : fs::directory_iterator(result->folder))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);
    for (auto const& id : { first, second }) {
        // The expected name is rendered from the library entry itself, so the test does not repeat
        // the template's format.
        auto const name = velmox_core::filename::render(velmox_core::filename::default_filename_template, library.entry(id)->template_context());
        EXPECT_EQ(velmox::test::read_file(result->folder / name), velmox::test::read_file(source(id))) << name;
    }
}

// Two kinds of clash are forced at once: every capture renders to the same file name, and the
// folder name for the current second already exists.
TEST_F(BulkExport, NamesThatCollideInFileOrFolderGetTheNextFreeOne)
{
    auto preferences = value_or_throw(velmox_core::config::Preferences::load());
    // A template without any fields gives each capture the same name. It is saved before the
    // export starts so that the worker can pick it up.
    preferences.filename_template = "capture";
    value_or_throw(preferences.save());
    auto const first = add(1);
    auto const second = add(2);
    // Every folder name of the next few seconds is taken, as by an export in the same second.
    fs::create_directories(save_folder);
    auto const now = std::time(nullptr);
    std::set<std::string> taken;
    // The export may start a little later than this loop, so the names for ten seconds from now
    // are blocked. The test needs the export to choose its folder within that time.
    for (int offset = 0; offset < 10; ++offset) {
        auto const at = now + offset;
        std::tm local {};
        ::localtime_r(&at, &local);
        // The formatted time takes 19 characters and a terminator, which fits in the 32 bytes.
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &local);
        fs::create_directory(save_folder / fmt::format("Velmox Export {}", text));
        // Despite its name, the set holds the names that are still free: the blocked folder name
        // with " 2" added, which is what the worker should choose.
        taken.insert(fmt::format("Velmox Export {} 2", text));
    }
    ASSERT_TRUE(worker.start(library, { first, second }));
    auto const result = wait_for(worker);
    ASSERT_TRUE(result) << result.error().full();
    // The exact second in which the export starts is not known, so any of the ten candidates is
    // accepted.
    EXPECT_TRUE(taken.contains(result->folder.filename().string())) << result->folder;
    // Selection order decides who keeps the plain name: the first capture gets "capture.png" and
    // the second moves on to "capture 2.png".
    EXPECT_EQ(velmox::test::read_file(result->folder / "capture.png"), velmox::test::read_file(source(first)));
    EXPECT_EQ(velmox::test::read_file(result->folder / "capture 2.png"), velmox::test::read_file(source(second)));
}

// The first capture can be copied and the second cannot, so the export fails with work already
// done and has to remove the folder it made.
TEST_F(BulkExport, ACopyThatFailsHalfwayLeavesNoFolder)
{
    auto const first = add(1);
    auto const second = add(2);
    // Only the file is deleted. The library entry remains, so start() accepts the selection and
    // the error appears during copying.
    fs::remove(source(second));
    ASSERT_TRUE(worker.start(library, { first, second }));
    auto const result = wait_for(worker);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, fmt::format("could not open {}", source(second).string()));
    // No export folder may remain, not even one that holds the first capture's finished copy.
    EXPECT_TRUE(export_folders(save_folder).empty());
    // The failure was already handed over by wait_for, so another poll must find nothing.
    EXPECT_FALSE(worker.poll());
}

}
}
