/*
 * Starts and stops the gallery's background work: text recognition, the screenshot folder scan and
 * the export of originals. dispatch_gallery_command wraps the context and the jobs in a
 * GalleryHandler, and visit_command picks the overload for the message. The overloads only start
 * work or report that it could not start, so they share the job state in GalleryJobs with whatever
 * runs afterwards.
 */
#include "editor/session/commands/commands.hpp"

#include "core/config/directories.hpp"
#include "core/config/preferences.hpp"
#include "core/library/library.hpp"
#include "editor/protocol/message.hpp"
#include "editor/session/commands/visit.hpp"
#include "editor/session/gallery_jobs.hpp"
#include "editor/session/gallery_responses.hpp"
#include "editor/session/responses.hpp"
#include "platform/log.hpp"

#include <fmt/format.h>

namespace velmox_editor::session::commands {

using protocol::Message;
using responses::ImportState;
using responses::OcrState;

static constexpr char const* log_target = "velmox_editor::session::pump";

namespace {

// Made for a single message; the state that outlasts it lives in the jobs, held by reference.
struct GalleryHandler {
    CommandContext& context;
    GalleryJobs& jobs;

    WebViewPort& view() { return context.web_view; }
    velmox_core::library::Library& library() { return context.library; }

    void operator()(Message::OcrIndex const& command)
    {
        // Both indexing modes share the same job and failure record and differ only in scope.
        switch (command.mode) {
        case protocol::OcrIndexMode::Pending:
            responses::start_ocr_index(view(), library(), jobs.ocr, jobs.ocr_failures, responses::OcrScope::Pending);
            return;
        case protocol::OcrIndexMode::All:
            responses::start_ocr_index(view(), library(), jobs.ocr, jobs.ocr_failures, responses::OcrScope::All);
            return;
        case protocol::OcrIndexMode::Delete:
            delete_ocr_index();
            return;
        }
    }

    void operator()(Message::ScanScreenshotDirectory const&)
    {
        // The running scan reports what this one would.
        if (jobs.scan_running)
            return;
        auto const requested = request_scan();
        if (!requested) {
            velmox::log::error(log_target, "could not scan screenshot folder: {}", requested.error().full());
            auto const identity = screenshots::directory_scan_identity;
            auto const name = screenshots::directory_scan_name;
            // No scan is running to report its own end, so the failure and the completion are both
            // sent from here, in that order.
            responses::send_screenshot_import(view(), identity, name, ImportState::Failed, std::nullopt,
                fmt::format("Could not scan the screenshot folder: {}", requested.error().full()));
            responses::send_screenshot_import(view(), identity, name, ImportState::Complete);
            return;
        }
        // Set only once the request is accepted: after a failed start it stays false, and the next
        // command can try again.
        jobs.scan_running = true;
    }

    void operator()(Message::ExportCaptures const& command)
    {
        auto const started = jobs.bulk_export.start(library(), command.ids);
        if (!started) {
            responses::notify(view(), fmt::format("Could not start the bulk export: {}", started.error().full()));
            return;
        }
        // A count of 1 reads "1 original", any other takes the plural, as in "12 originals".
        auto const count = command.ids.size();
        responses::notify(view(), fmt::format("Exporting {} original{} in the background…", count, count == 1 ? "" : "s"));
    }

    // The overloads above match their own messages exactly and win over this template, which takes
    // the rest and gives false for not handled.
    template<typename Other>
    bool operator()(Other const&)
    {
        return false;
    }

    // Each step that fails returns its error at once, so nothing is asked of the scanner until the
    // folder and the earlier imports are both known.
    velmox::Result<> request_scan()
    {
        if (!jobs.screenshot_import)
            return velmox::fail("Screenshot scanner is unavailable");
        auto const preferences = TRY(velmox_core::config::Preferences::load());
        // The default folder is looked up only when none is set, so a failing lookup cannot stop
        // the scan of a configured folder.
        auto folder = preferences.screenshots.directory.value_or(std::filesystem::path {});
        if (!preferences.screenshots.directory)
            folder = TRY(velmox_core::config::default_screenshot_directory());
        // The scanner gets the record of earlier imports along with the folder, as a value of its
        // own that is moved in.
        auto imported = TRY(library().screenshot_imports());
        return jobs.screenshot_import->request(std::move(folder), std::move(imported));
    }

    // A run still reading would store text again right after the deletion, so it stops first.
    void delete_ocr_index()
    {
        jobs.ocr.cancel();
        // Failures noted by earlier runs refer to an index about to go, so they are dropped with
        // it.
        jobs.ocr_failures.clear();
        auto const deleted = library().delete_ocr_index();
        if (!deleted) {
            velmox::log::error(log_target, "could not delete local OCR index: {}", deleted.error().full());
            responses::send_ocr_progress(view(), OcrState::Error, 0, 0, "OCR text could not be deleted. Reopen Velmox and retry.");
            return;
        }
        // Sent after the deletion so that the status describes the emptied index; the zero counts
        // below then close the progress display.
        responses::send_search_index_status(view(), library());
        responses::send_ocr_progress(view(), OcrState::Complete, 0, 0);
    }
};

}

bool dispatch_gallery_command(CommandContext& context, Message const& message)
{
    // Without the jobs the message counts as not handled, and no error is sent to the page.
    if (!context.gallery)
        return false;
    GalleryHandler handler { context, *context.gallery };
    return visit_command(handler, message);
}

}
