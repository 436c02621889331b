/*
 * Delivers a finished editor export, held either as PNG bytes or as a rendered file. Without an
 * upload, deliver_editor_export does the work before it returns and answers with a summary. With
 * one, it packs the export into a BackgroundUpload, starts a detached thread and returns the
 * receiver for that thread's result. PNG bytes are saved inside the thread, a rendered file before
 * the thread starts. Both thread bodies choose between the user's command and the cloud upload,
 * and report through upload_notification.
 */
#include "app/delivery/editor_export.hpp"

#include "app/cloud/upload.hpp"
#include "app/delivery/delivery.hpp"
#include "core/library/library.hpp"
#include "core/output/clipboard.hpp"
#include "core/output/unique.hpp"
#include "core/text/unicode.hpp"
#include "core/worker/thread.hpp"

#include <fmt/core.h>
#include <fstream>
#include <system_error>

namespace velmox::delivery {

namespace fs = std::filesystem;
using velmox_core::display::Rect;
using velmox_core::library::domain::Entry;
using velmox_editor::export_::Deliverable;
using velmox_editor::export_::PendingUpload;
using velmox_editor::export_::SaveOutcome;
using velmox_editor::export_::UploadAction;
using velmox_editor::export_::UploadResult;

static CaptureMetadata metadata_of(Entry const& entry)
{
    return { entry.source_app, entry.window_title, entry.source_window_id };
}

// The export's own size, where scripts read VELMOX_W and VELMOX_H.
static Rect export_rect(Entry const& entry)
{
    return { 0, 0, static_cast<double>(entry.width), static_cast<double>(entry.height) };
}

static std::string type_of(fs::path const& file)
{
    // The extension without its dot, case kept: "clip.GIF" gives "GIF". A missing extension, a
    // lone dot or one that is not valid UTF-8 gives "mp4".
    auto const extension = file.extension().string();
    if (extension.size() < 2 || velmox_core::text::to_utf8_lossy(extension) != extension)
        return "mp4";
    return extension.substr(1);
}

static bool is_gif(std::string_view type)
{
    // Setting bit 0x20 turns an ASCII capital into its small letter ('G' 0x47 becomes 0x67), so
    // "GIF" and "gif" both match.
    return type.size() == 3 && (type[0] | 0x20) == 'g' && (type[1] | 0x20) == 'i' && (type[2] | 0x20) == 'f';
}

// Nothing for a command that is empty or only white space, which the callers take as a choice of
// the cloud upload.
static std::optional<std::string> trimmed_command(std::string const& command)
{
    auto const trimmed = velmox_core::text::trim_white_space(command);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(command);
}

static Result<std::vector<std::uint8_t>> read_bytes(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened has the fail bit set without the end-of-file bit, so it gives
    // an error and not empty bytes.
    if (!in && !in.eof())
        return fail(fmt::format("could not read {}", path.string()));
    return bytes;
}

static Result<fs::path> save_into_folder(fs::path const& file, std::string_view type, Entry const& entry)
{
    auto const folder = TRY(screenshot_directory());
    auto const name = TRY(render_file_name(type, entry.width, entry.height, metadata_of(entry)));
    auto saved = TRY(velmox_core::output::copy_unique(file, folder, name));
    record_exported_file(saved);
    return saved;
}

static Result<PendingUpload> start_upload(BackgroundUpload job, Result<std::string> (*body)(BackgroundUpload))
{
    // One slot is enough, as the thread sends once, whether the body succeeds or fails.
    auto [sender, receiver] = velmox_core::worker::bounded_channel<UploadResult>(1);
    // The thread may outlive this call, so it owns the job and the sender and refers to no local
    // of the caller.
    auto started = velmox_core::worker::start_detached({ "velmox-editor-upload", "vx-editor-up" },
        [job = std::move(job), sender = std::move(sender), body]() mutable { (void)sender.send(body(std::move(job))); });
    if (!started)
        return fail("could not start the background upload", std::move(started).error());
    return std::move(receiver);
}

static BackgroundUpload background_job(std::variant<std::vector<std::uint8_t>, fs::path> file, std::string type, Entry const& entry,
    UploadAction const& upload)
{
    return {
        .file = std::move(file),
        .file_type = std::move(type),
        .capture_id = entry.id,
        .metadata = metadata_of(entry),
        .width = entry.width,
        .height = entry.height,
        .rect = export_rect(entry),
        .command = upload.script,
        .title = upload.markdown_text,
        .policy = upload.share_policy,
    };
}

// A rendered file without an upload: --out, the save folder, the clipboard and the script.
static Result<std::string> deliver_rendered_file(fs::path const& file, Entry const& entry, cli::Delivery const& delivery)
{
    auto const type = type_of(file);
    std::vector<std::string> notes;
    std::optional<fs::path> saved;
    bool in_save_folder = false;
    if (delivery.out) {
        auto const [folder, name] = TRY(out_location(*delivery.out));
        saved = TRY(velmox_core::output::copy_unique(file, folder, name));
        record_exported_file(*saved);
        notes.push_back(fmt::format("saved {}", saved->string()));
    } else if (delivery.clipboard || !delivery.script) {
        // Reached without --out, when --clipboard is given or --script is not. With --script alone
        // nothing is saved.
        saved = TRY(save_into_folder(file, type, entry));
        in_save_folder = true;
    }

    // A copy in the save folder goes on the clipboard as well, an --out copy only when --clipboard
    // is given too.
    if (saved && (in_save_folder || delivery.clipboard)) {
        if (is_gif(type)) {
            auto const gif = TRY_CONTEXT(read_bytes(*saved), fmt::format("could not read animated GIF {}", saved->string()));
            TRY(velmox_core::output::copy_gif_file_to_clipboard(gif, *saved));
            notes.push_back(fmt::format("copied animated GIF to clipboard · saved {}", saved->string()));
        } else {
            TRY(velmox_core::output::copy_file_url_to_clipboard(*saved));
            notes.push_back(fmt::format("copied file to clipboard · saved {}", saved->string()));
        }
    }

    // With --script alone saved is empty and the script gets the rendered file itself, otherwise
    // the saved copy.
    if (delivery.script)
        TRY(run_delivery_script(*delivery.script, saved ? *saved : file, export_rect(entry), type, notes));
    return join_notes(notes);
}

Result<SaveOutcome> deliver_editor_export(Entry const& entry, Deliverable deliverable, cli::Delivery const& delivery,
    std::optional<UploadAction> const& upload)
{
    if (auto* png = std::get_if<std::vector<std::uint8_t>>(&deliverable.value)) {
        if (!upload) {
            auto summary = TRY(deliver_file(*png, delivery, export_rect(entry), entry.width, entry.height, metadata_of(entry)));
            return SaveOutcome { std::move(summary) };
        }
        // The bytes move into the job, so deliverable must not be read after this. They are saved
        // in the thread, so a failed save arrives through the receiver.
        auto receiver = TRY(start_upload(background_job(std::move(*png), "png", entry, *upload), &deliver_saved_export));
        return SaveOutcome { std::move(receiver) };
    }
    auto const& file = std::get<fs::path>(deliverable.value);
    if (!upload) {
        auto summary = TRY(deliver_rendered_file(file, entry, delivery));
        return SaveOutcome { std::move(summary) };
    }
    auto const type = type_of(file);
    // Saving before the thread starts means a failed save is returned from this call, and the job
    // carries the path of the saved copy.
    auto saved = TRY(save_into_folder(file, type, entry));
    auto receiver = TRY(start_upload(background_job(std::move(saved), type, entry, *upload), &upload_saved_file));
    return SaveOutcome { std::move(receiver) };
}

static Result<std::string> upload_saved(fs::path const& saved, std::span<std::uint8_t const> bytes, BackgroundUpload const& job)
{
    if (auto const command = trimmed_command(job.command))
        return run_upload_command(saved, job.file_type, job.rect, *command, job.title);
    auto const name = saved.filename().string();
    // The cloud upload takes the name as a string, so a name that the UTF-8 conversion would
    // change is refused before the upload. A user command has returned above and skips this check.
    if (velmox_core::text::to_utf8_lossy(name) != name)
        return fail("saved export has no UTF-8 filename");
    auto const uploaded = TRY(cloud::upload_export(job.capture_id, name, bytes, cloud::ExportDimensions { job.width, job.height }, job.policy));
    return copy_url(saved, uploaded.share_url, job.title);
}

Result<std::string> deliver_saved_export(BackgroundUpload job)
{
    // TRY leaves only the lambda, so a failure in any step still passes through
    // upload_notification.
    auto result = [&]() -> Result<std::string> {
        auto const& bytes = std::get<std::vector<std::uint8_t>>(job.file);
        auto const folder = TRY(screenshot_directory());
        auto const name = TRY(render_file_name(job.file_type, job.width, job.height, job.metadata));
        auto const saved = TRY(velmox_core::output::save_unique(folder, name, bytes));
        record_exported_file(saved);
        return upload_saved(saved, bytes, job);
    }();
    return upload_notification(std::move(result));
}

Result<std::string> upload_saved_file(BackgroundUpload job)
{
    auto result = [&]() -> Result<std::string> {
        // The caller has already copied this file to the save folder and recorded it, so only the
        // upload is left.
        auto const& saved = std::get<fs::path>(job.file);
        if (auto const command = trimmed_command(job.command))
            return run_upload_command(saved, job.file_type, job.rect, *command, job.title);
        auto const uploaded = TRY(cloud::upload_file(saved, job.capture_id, cloud::ExportDimensions { job.width, job.height }, job.policy));
        return copy_url(saved, uploaded.share_url, job.title);
    }();
    return upload_notification(std::move(result));
}

}
