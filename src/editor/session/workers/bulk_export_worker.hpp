#pragma once

#include "core/worker/channel.hpp"
#include "platform/error.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmox_core::library {
class Library;
}

// Copies the originals of captures chosen in the gallery, unchanged, into a new dated folder
// inside the save folder, off the main thread.
namespace velmox_editor::gallery {

// Larger selections are refused whole.
inline constexpr std::size_t bulk_export_limit = 500;

struct BulkExportResult {
    // The "Velmox Export …" folder made for this export.
    std::filesystem::path folder;
    std::size_t copied = 0;
};

// Main thread only. At most one export runs; its thread is never joined, but the process does
// not end before it has finished.
class BulkExportWorker {
public:
    // Checks the selection, names each file from the user's file-name template and starts the
    // thread "velmox-bulk-export". Fails with "another bulk export is already running",
    // "select at least one capture to export", "bulk exports cannot exceed 500 captures"
    // (counted before repeated ids are dropped), "capture {} is no longer in the library", the
    // preferences' or the default folder's failure, or the thread's.
    velmox::Result<> start(velmox_core::library::Library& library, std::vector<std::string> const& ids);

    // The running export's outcome once it is there, after which the worker is idle again;
    // none while idle or still copying. A failed copy leaves no export folder behind. Never waits.
    std::optional<velmox::Result<BulkExportResult>> poll();

private:
    std::optional<velmox_core::worker::Receiver<velmox::Result<BulkExportResult>>> m_result;
};

}
