/*
 * Finds images in a folder that the library does not hold yet and turns them into PNG on one
 * detached thread. request() queues a scan, run_scan() lists the candidates and imports them one
 * after another, and drain() hands the events to the session. A file version is known by its path,
 * modification time and size together, so an edited file counts as new. A scan ends with Complete
 * even when it failed, unless the receiver has gone.
 */
#include "editor/session/workers/screenshot_import_worker.hpp"

#include "core/text/unicode.hpp"
#include "core/thumbnail/thumbnail.hpp"
#include "core/worker/thread.hpp"
#include "editor/session/s3/image_key.hpp"
#include "platform/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <set>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace velmox_editor::session::screenshots {

namespace fs = std::filesystem;
using velmox::fail;
using velmox_core::worker::Receiver;
using velmox_core::worker::Send;
using velmox_core::worker::Sender;

static velmox::Error cause(std::error_code const& error)
{
    return velmox::Error { error.message(), {} };
}

velmox::Result<std::vector<ScreenshotCandidate>> scan_candidates(ScanRequest const& request)
{
    std::error_code error;
    // A folder whose status cannot be read is treated like a missing one: no candidates and no
    // error.
    if (auto const status = fs::status(request.directory, error); error || !fs::exists(status))
        return std::vector<ScreenshotCandidate> {};
    // The resolved folder is what the parent of each file's provenance path is compared with
    // below, so a folder reached through a link still matches.
    auto const folder = fs::canonical(request.directory, error);
    if (error)
        return fail(fmt::format("Could not open {}", request.directory.string()), cause(error));
    std::set<std::tuple<std::string, std::uint64_t, std::uint64_t>> imported;
    for (auto const& file : request.imported)
        imported.emplace(file.path, file.modified_ns, file.source_bytes);

    struct Found {
        // The name's raw bytes, kept for sorting because the candidate's own name may have been
        // altered to make it valid UTF-8.
        std::string listed_name;
        ScreenshotCandidate candidate;
    };
    std::vector<Found> found;
    fs::directory_iterator entries(folder, error);
    if (error)
        return fail(fmt::format("Could not read {}", request.directory.string()), cause(error));
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error)
            return fail("Could not read a screenshot folder entry", cause(error));
        // Does not follow links, so a symbolic link to an image is not a regular file and is
        // skipped.
        auto const type = entries->symlink_status(error).type();
        if (error)
            return fail("Could not inspect a screenshot folder entry", cause(error));
        if (type != fs::file_type::regular)
            continue;
        auto const listed_name = entries->path().filename().string();
        if (!s3::is_supported_image_key(listed_name))
            continue;
        // A failure here ends the whole scan, not just this file.
        auto of_file = ScreenshotProvenance::of_file(entries->path());
        if (!of_file)
            return fail("Could not inspect a screenshot image", std::move(of_file).error());
        auto& provenance = of_file->provenance;
        // The size limit is inclusive: a file of exactly 134217728 bytes passes, and one byte more
        // is left out without an event.
        if (fs::path(provenance.path).parent_path() != folder || provenance.source_bytes > max_screenshot_bytes)
            continue;
        if (imported.contains({ provenance.path, provenance.modified_ns, provenance.source_bytes }))
            continue;
        // The initialisers run in order, so provenance has to be moved last; the identity and the
        // path are still copied from it before that.
        ScreenshotCandidate candidate {
            .identity = fmt::format("{}:{}:{}", provenance.path, provenance.modified_ns, provenance.source_bytes),
            .name = velmox_core::text::to_utf8_lossy(listed_name),
            .path = provenance.path,
            .provenance = std::move(provenance),
        };
        found.push_back({ listed_name, std::move(candidate) });
    }
    // A failed increment can leave the iterator at its end, which finishes the loop before the
    // check inside it runs.
    if (error)
        return fail("Could not read a screenshot folder entry", cause(error));
    // Files a, b and c with times 200, 200 and 300 come out as c, a, b.
    std::ranges::stable_sort(found, [](Found const& a, Found const& b) {
        if (a.candidate.provenance.modified_ns != b.candidate.provenance.modified_ns)
            return a.candidate.provenance.modified_ns > b.candidate.provenance.modified_ns;
        return a.listed_name < b.listed_name;
    });
    std::vector<ScreenshotCandidate> candidates;
    candidates.reserve(found.size());
    for (auto& each : found)
        candidates.push_back(std::move(each.candidate));
    return candidates;
}

// At most one byte past the limit, so a file that grew after the scan measured it is noticed
// without being read whole.
static velmox::Result<std::vector<std::uint8_t>> read_bounded(std::string const& path)
{
    velmox::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(velmox::platform::system_error(fmt::format("could not open {}", path), errno));
    std::size_t constexpr limit = max_screenshot_bytes + 1;
    std::vector<std::uint8_t> bytes;
    // Only a hint to save reallocations: a failed fstat does no harm, and the loop below reads to
    // the real end of the file. A file of 1000 bytes reserves 1001.
    if (struct stat status {}; ::fstat(fd.get(), &status) == 0 && status.st_size >= 0)
        bytes.reserve(std::min(limit, std::size_t(status.st_size) + 1));
    std::uint8_t chunk[1 << 16];
    while (bytes.size() < limit) {
        // The request shrinks near the limit, so the buffer cannot grow beyond
        // max_screenshot_bytes + 1.
        auto const count = ::read(fd.get(), chunk, std::min(sizeof chunk, limit - bytes.size()));
        // A signal interrupted the read before it got data, so it is tried again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return fail(velmox::platform::system_error(fmt::format("could not read {}", path), errno));
        if (count == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    if (bytes.size() > max_screenshot_bytes)
        return fail(fmt::format("{} is larger than {} bytes", path, max_screenshot_bytes));
    return bytes;
}

ScreenshotImportEvent import_candidate(ScreenshotCandidate const& candidate)
{
    // The lambda gives TRY a function to return from, so a failed read and a failed conversion
    // meet in the one check below.
    auto const image = [&]() -> velmox::Result<velmox_core::thumbnail::GeneratedThumbnail> {
        auto const bytes = TRY(read_bounded(candidate.path));
        return velmox_core::thumbnail::generate_still_bytes(bytes, max_screenshot_dimension);
    }();
    if (!image)
        return { ScreenshotImportEvent::Failed { candidate.identity, candidate.name, fmt::format("Could not import {}", candidate.name) } };
    return { ScreenshotImportEvent::Imported {
        .identity = candidate.identity,
        .name = candidate.name,
        .provenance = candidate.provenance,
        .png = std::move(image->png),
        .width = image->width,
        .height = image->height,
    } };
}

// False once the session is gone and nobody reads the events any more.
static bool run_scan(ScanRequest const& request, Sender<ScreenshotImportEvent>& events)
{
    // The channel holds 32 events; when it is full the thread waits here until the session drains.
    auto const send = [&](ScreenshotImportEvent event) { return events.send(std::move(event)) == Send::Sent; };
    auto const candidates = scan_candidates(request);
    if (!candidates) {
        // Complete follows the failure, so the session sees the scan end; it is not tried if the
        // first send fails.
        return send({ ScreenshotImportEvent::Failed { std::string(directory_scan_identity), std::string(directory_scan_name),
                   candidates.error().message } })
            && send({ ScreenshotImportEvent::Complete {} });
    }
    // The whole batch is announced before the first file is read. For A and B the order is
    // Importing A, Importing B, the outcome of A, the outcome of B, Complete.
    for (auto const& candidate : *candidates) {
        if (!send({ ScreenshotImportEvent::Importing { candidate.identity, candidate.name } }))
            return false;
    }
    // A file that fails yields a Failed event and the next one is still tried; only a closed
    // channel stops the loop.
    for (auto const& candidate : *candidates) {
        if (!send(import_candidate(candidate)))
            return false;
    }
    return send({ ScreenshotImportEvent::Complete {} });
}

velmox::Result<ScreenshotImportWorker> ScreenshotImportWorker::create()
{
    auto [request_sender, request_receiver] = velmox_core::worker::bounded_channel<ScanRequest>(1);
    auto [event_sender, event_receiver] = velmox_core::worker::bounded_channel<ScreenshotImportEvent>(screenshot_event_capacity);
    // The thread owns its channel ends and holds no pointer to the worker, which can therefore be
    // moved while a scan runs.
    auto started = velmox_core::worker::start_detached({ "velmox-screenshot-import", "vx-shot-import" },
        [requests = std::move(request_receiver), events = std::move(event_sender)]() mutable {
            while (auto request = requests.receive()) {
                if (!run_scan(*request, events))
                    return;
            }
        });
    if (!started)
        return fail("could not start screenshot scanner", std::move(started).error());
    return ScreenshotImportWorker(std::move(request_sender), std::move(event_receiver));
}

ScreenshotImportWorker::ScreenshotImportWorker(Sender<ScanRequest> requests, Receiver<ScreenshotImportEvent> events)
    : m_requests(std::move(requests))
    , m_events(std::move(events))
{
}

velmox::Result<> ScreenshotImportWorker::request(std::filesystem::path directory, std::vector<ScreenshotImport> imported)
{
    // Full means a request is still waiting to be taken up; its folder and list stay as they are,
    // and the new ones are dropped.
    switch (m_requests.try_send({ std::move(directory), std::move(imported) })) {
    case velmox_core::worker::TrySend::Sent:
        return {};
    case velmox_core::worker::TrySend::Full:
        return fail("screenshot scan is already queued");
    case velmox_core::worker::TrySend::Closed:
        return fail("screenshot scanner stopped");
    }
    return {};
}

std::vector<ScreenshotImportEvent> ScreenshotImportWorker::drain()
{
    return m_events.drain();
}

}
