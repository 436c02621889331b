#pragma once

#include "app/cli/cli.hpp"
#include "core/capture/still.hpp"
#include "core/display.hpp"
#include "core/library/capture_metadata.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmox_core::output {
struct ScriptResult;
}

namespace velmox_core::thumbnail {
struct GeneratedThumbnail;
}

namespace velmox_core::library {
class Library;
namespace domain {
struct Entry;
}
}

// Where a finished capture goes: encoded, filed in the library with a thumbnail, then
// copied, saved or handed to the user's script. Also the small services every delivery
// path shares. No state is kept between calls: each call loads the preferences and opens
// the library anew, so a change made meanwhile applies to the next delivery.
namespace velmox::delivery {

using velmox_core::library::CaptureMetadata;
using velmox_core::library::Library;
using velmox_core::library::domain::Entry;

// The separator of the short notes in a delivery's one-line summary.
inline constexpr std::string_view summary_separator = "  ·  ";

// The whole still delivery: encode, file, thumbnail, print the "captured …" line, then the
// editor (when `annotate`, or when `open_editor_default` and not `no_annotate`) or
// deliver_file with its summary printed. Encoding, library and filing failures end it
// before anything is printed. Main thread.
Result<> deliver_capture(velmox_core::capture::StillCapture const& capture, cli::Delivery const& delivery,
    std::uint64_t elapsed_ms, bool open_editor_default, CaptureMetadata const& metadata);

// Clipboard (asked for, or neither --out nor --script), --out, script, in this order; the
// first failing step ends it and the steps before it stay done. Returns the notes joined
// by summary_separator, or "done".
Result<std::string> deliver_file(std::span<std::uint8_t const> png, cli::Delivery const& delivery,
    velmox_core::display::Rect const& rect, std::uint32_t width, std::uint32_t height, CaptureMetadata const& metadata);

// The folder and the file name --out names (the folder is the current directory when it names
// none). Fails with "--out needs a filename" unless the name is one ordinary UTF-8 name.
Result<std::pair<std::filesystem::path, std::string>> out_location(std::filesystem::path const& out);

// Runs the user's delivery script on a delivered file, as every delivery does: its error
// output is passed on, a failing status fails, and a printed link is copied and added to the
// notes (else its trimmed output, if any). Main thread.
Result<> run_delivery_script(std::string_view script, std::filesystem::path const& file, velmox_core::display::Rect const& rect,
    std::string_view file_type, std::vector<std::string>& notes);

// The notes of a delivery joined by summary_separator, or "done" without any.
std::string join_notes(std::vector<std::string> const& notes);

// The user's upload command as an uploader: runs it like a delivery script on the saved
// file, copies the link it prints (as formatted by format_link) and returns
// "{url}\nCopied {label} · saved {path}".
Result<std::string> run_upload_command(std::filesystem::path const& saved, std::string_view file_type,
    velmox_core::display::Rect const& rect, std::string_view command, std::optional<std::string> const& title);

// After a cloud upload: copies the share URL (formatted by format_link) and returns the
// same text as run_upload_command.
Result<std::string> copy_url(std::filesystem::path const& saved, std::string_view share_url,
    std::optional<std::string> const& title);

struct CopiedLink {
    std::string text;  // what goes on the clipboard
    std::string label; // "URL" or "Markdown image"

    bool operator==(CopiedLink const&) const = default;
};

// The bare URL, or a Markdown image with the trimmed, escaped title when one is given.
CopiedLink format_link(std::string_view url, std::optional<std::string> const& title);

// A desktop notification, unless the preferences switch notifications off. The texts
// travel as arguments of notify-send; failures are ignored. Waits for notify-send.
void show_notification(std::string_view title, std::string_view message);

// Notifies "Capture uploaded" or "Capture upload failed" and returns the result unchanged.
Result<std::string> upload_notification(Result<std::string> result);

// The privacy filter: drops the window title unless the preferences allow storing it.
Result<CaptureMetadata> capture_context(CaptureMetadata metadata);

// A file name from the preferences' template for now, the metadata and the pixel size.
Result<std::string> render_file_name(std::string_view extension, std::uint32_t width, std::uint32_t height,
    std::optional<CaptureMetadata> const& metadata);

// The save folder: the preferences' output directory, else the default screenshot folder.
Result<std::filesystem::path> screenshot_directory();

// Tells the library that this program wrote the file, so the screenshot-folder import does
// not take it for a new screenshot. Failures are logged only.
void record_exported_file(std::filesystem::path const& path);

// Nothing for a script that ended by itself with status 0. Otherwise the failure: "script
// timed out after {} s" for one ended at its time limit, else "script exited with status
// {}" with "Some(N)", or "None" when a signal ended it.
Result<> script_outcome(velmox_core::output::ScriptResult const& result);

// The library with the user's retention limits; its entry list is read only when asked for.
Result<Library> open_library();

// Thumbnails of at most 480 pixels; failures are logged and the delivery goes on.
void store_still_thumbnail(Library& library, Entry const& entry, velmox_core::Image const& image);
// The same from an encoded image file's bytes.
void store_still_thumbnail(Library& library, Entry const& entry, std::span<std::uint8_t const> encoded);
// The same from one already made.
void store_still_thumbnail(Library& library, Entry const& entry, velmox_core::thumbnail::GeneratedThumbnail thumbnail);
void cache_video_poster(Library& library, Entry const& entry);

}
