#pragma once

#include "app/cli/cli.hpp"
#include "core/display.hpp"
#include "core/library/capture_metadata.hpp"
#include "core/library/share_policy.hpp"
#include "editor/export/delivery.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// Where a finished editor export goes: saved, copied, handed to the user's script, or
// uploaded on a thread of its own, as the options of the command that opened the editor say.
namespace velmox::delivery {

// One background upload, owned whole by its thread.
struct BackgroundUpload {
    // The PNG's bytes (saved first by deliver_saved_export), or the file already saved.
    std::variant<std::vector<std::uint8_t>, std::filesystem::path> file;
    std::string file_type;
    std::string capture_id;
    velmox_core::library::CaptureMetadata metadata;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    velmox_core::display::Rect rect;
    // Empty after trimming: the cloud service.
    std::string command;
    std::optional<std::string> title;
    velmox_core::library::domain::SharePolicy policy;
};

// Delivers the export of `entry` (its size is the export's) with the opener's options; with
// an upload request the upload runs on "velmox-editor-upload" and the answer is its result
// channel. Fails with "--out needs a filename", "could not read animated GIF {}", "could not
// start the background upload", and the file, clipboard and script failures. Main thread.
Result<velmox_editor::export_::SaveOutcome> deliver_editor_export(velmox_core::library::domain::Entry const& entry,
    velmox_editor::export_::Deliverable deliverable, cli::Delivery const& delivery,
    std::optional<velmox_editor::export_::UploadAction> const& upload);

// The upload thread's bodies: save the PNG and upload it, or upload the saved file, through
// the user's upload command or the cloud service; either ends with the upload notification.
Result<std::string> deliver_saved_export(BackgroundUpload job);
Result<std::string> upload_saved_file(BackgroundUpload job);

}
