#pragma once

#include "core/library/domain.hpp"
#include "core/worker/channel.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

// Takes new images of the user's screenshot folder into the library. One thread scans the
// folder on request and reads each new image as PNG; it never writes the library: the
// session's loop adds what it reports, so every library write stays on the main thread.
namespace velmox_editor::session::screenshots {

using velmox_core::library::domain::ScreenshotImport;
using velmox_core::library::domain::ScreenshotProvenance;

// Larger files are never read.
inline constexpr std::uint64_t max_screenshot_bytes = 128ull * 1024 * 1024;
// Images are stored no larger than this on their longer side.
inline constexpr std::uint32_t max_screenshot_dimension = 16384;
inline constexpr std::size_t screenshot_event_capacity = 32;

// What stands for the whole scan in events about it.
inline constexpr std::string_view directory_scan_identity = "directory-scan";
inline constexpr std::string_view directory_scan_name = "Screenshot folder";

struct ScanRequest {
    std::filesystem::path directory;
    // What the library already holds; those versions of the files are skipped.
    std::vector<ScreenshotImport> imported;
};

// A new image found by a scan.
struct ScreenshotCandidate {
    // "{path}:{modified_ns}:{source_bytes}": names this version of the file in every event.
    std::string identity;
    // As listed in the folder, made valid UTF-8.
    std::string name;
    std::string path; // resolved
    ScreenshotProvenance provenance;

    bool operator==(ScreenshotCandidate const&) const = default;
};

struct ScreenshotImportEvent {
    struct Importing {
        std::string identity;
        std::string name;
        bool operator==(Importing const&) const = default;
    };
    struct Imported {
        std::string identity;
        std::string name;
        ScreenshotProvenance provenance;
        std::vector<std::uint8_t> png;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        bool operator==(Imported const&) const = default;
    };
    // One file, or with directory_scan_identity the whole scan.
    struct Failed {
        std::string identity;
        std::string name;
        std::string message;
        bool operator==(Failed const&) const = default;
    };
    struct Complete {
        bool operator==(Complete const&) const = default;
    };

    std::variant<Importing, Imported, Failed, Complete> value;

    bool operator==(ScreenshotImportEvent const&) const = default;
};

// The new images of the request's folder, newest first and equal times by name. A folder that
// does not exist has none. Fails with "Could not open {}", "Could not read {}", "Could not read
// a screenshot folder entry", "Could not inspect a screenshot folder entry" or "Could not
// inspect a screenshot image". Any thread.
velmox::Result<std::vector<ScreenshotCandidate>> scan_candidates(ScanRequest const& request);

// Reads the candidate's file into PNG form: `Imported`, or `Failed` with "Could not import {}"
// (also when the file has grown past max_screenshot_bytes since the scan). Any thread.
ScreenshotImportEvent import_candidate(ScreenshotCandidate const& candidate);

// Main thread only, but for its thread, which is never joined and ends once the worker is
// dropped and the scan it runs has ended.
class ScreenshotImportWorker {
public:
    // Starts the thread "velmox-screenshot-import". Fails with "could not start screenshot
    // scanner: {}".
    static velmox::Result<ScreenshotImportWorker> create();
    ScreenshotImportWorker(ScreenshotImportWorker&&) noexcept = default;
    ScreenshotImportWorker& operator=(ScreenshotImportWorker&&) noexcept = default;

    // Queues a scan without waiting: one may run and one wait. Fails with "screenshot scan is
    // already queued" or "screenshot scanner stopped".
    velmox::Result<> request(std::filesystem::path directory, std::vector<ScreenshotImport> imported);

    // Every event available now, in order. Never waits.
    std::vector<ScreenshotImportEvent> drain();

private:
    ScreenshotImportWorker(velmox_core::worker::Sender<ScanRequest> requests, velmox_core::worker::Receiver<ScreenshotImportEvent> events);

    velmox_core::worker::Sender<ScanRequest> m_requests;
    velmox_core::worker::Receiver<ScreenshotImportEvent> m_events;
};

}
