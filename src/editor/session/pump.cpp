#include "editor/session/pump.hpp"

#include "core/library/library.hpp"
#include "core/sqlite_watch.hpp"
#include "core/update/update.hpp"
#include "editor/session/cloud_account.hpp"
#include "editor/session/commands/commands.hpp"
#include "editor/session/exports/export_handoff.hpp"
#include "editor/session/gallery_jobs.hpp"
#include "editor/session/media/picked.hpp"
#include "editor/session/media/thumbnails.hpp"
#include "editor/session/responses.hpp"
#include "editor/session/s3/replies.hpp"
#include "editor/session/workers/compression_worker.hpp"
#include "editor/session/workers/thumbnail_workers.hpp"
#include "platform/log.hpp"

#include <malloc.h>

namespace velmox_editor::session::pump {

using Clock = std::chrono::steady_clock;
using protocol::Message;

static constexpr char const* log_target = "velmox_editor::session::pump";
static constexpr std::chrono::milliseconds poll_interval { 250 };

bool update_state_changed(velmox_core::update::UpdateState const& last, velmox_core::update::UpdateState const& current)
{
    return !(last == current);
}

namespace {

enum class Turn { Continue, End };

struct Loop {
    SessionResources& resources;
    DeliveryContext& delivery;
    PumpResult result {};
    bool ownership_warned = false;
    bool window_was_visible = false;
    workers::ThumbnailWorkers thumbnails {};
    workers::CompressionWorker compression {};
    std::optional<s3::S3Worker> s3_worker {};
    GalleryJobs gallery {};
    cloud::CloudAccount cloud_account { resources.cloud_program };
    velmox_core::update::UpdateState last_update_state {};
    Clock::time_point refresh_deadline {};
    Clock::time_point update_deadline {};
    std::uint64_t library_generation = 0;
    // Every turn looks at the library's change counter once: a refresh and the export queue
    // ask the database only once something was committed.
    velmox_core::sqlite::CommitWatch commits { resources.library.connection };
    std::optional<std::uint32_t> refreshed_at {};
    bool refresh_warned = false;
    bool publish_warned = false;
    ExportHandoff exports { { resources.web_view, resources.window, resources.library, delivery, result.outcome, result.superseded } };

    velmox_core::update::UpdateState read_update_state() const
    {
        return resources.read_update_state ? resources.read_update_state() : velmox_core::update::read_update_state();
    }

    void start()
    {
        exports.start();
        s3_worker = s3::start_session_worker();
        gallery.start();
        last_update_state = read_update_state();
        auto const now = Clock::now();
        refresh_deadline = now + poll_interval;
        update_deadline = now + poll_interval;
        library_generation = resources.library.generation;
    }

    void refresh_library(Clock::time_point now, std::optional<std::uint32_t> counter)
    {
        if (now < refresh_deadline)
            return;
        refresh_deadline = now + poll_interval;
        if (counter && counter == refreshed_at)
            return;
        refreshed_at.reset();
        auto const refreshed = resources.library.refresh();
        if (!refreshed) {
            if (!std::exchange(refresh_warned, true))
                velmox::log::warn(log_target, "could not refresh the shared capture library: {}", refreshed.error().full());
            return;
        }
        refresh_warned = false;
        refreshed_at = counter;
    }

    // Several changes within one turn give one event; a failed one is tried again next turn.
    void publish_library()
    {
        auto const generation = resources.library.generation;
        if (generation == library_generation)
            return;
        auto const sent = responses::send_library(resources.web_view, resources.library, resources.development);
        if (!sent) {
            if (!std::exchange(publish_warned, true))
                velmox::log::error("velmox_editor::session::responses", "could not publish the refreshed capture library: {}",
                    sent.error().full());
            return;
        }
        publish_warned = false;
        library_generation = generation;
    }

    void poll_update_state(Clock::time_point now)
    {
        // Without an updater the state can never change, so the file is left alone.
        if (last_update_state.phase == velmox_core::update::UpdatePhase::Unavailable || now < update_deadline)
            return;
        update_deadline = now + poll_interval;
        auto current = read_update_state();
        if (!update_state_changed(last_update_state, current))
            return;
        responses::send_update_state(resources.web_view, current);
        last_update_state = std::move(current);
    }

    void send_compression_estimates()
    {
        for (auto const& estimate : compression.drain())
            responses::emit_native_event(resources.web_view, "compressionEstimate", media::compression_estimate_arguments(estimate));
    }

    void send_thumbnails()
    {
        for (auto& finished : thumbnails.drain()) {
            if (auto arguments = media::finish_thumbnail(resources.library, std::move(finished)))
                responses::emit_native_event(resources.web_view, "thumbnail", *arguments);
        }
    }

    Turn check_ownership()
    {
        if (result.superseded)
            return Turn::Continue;
        auto current = resources.ownership.is_current();
        if (!current) {
            if (!std::exchange(ownership_warned, true))
                velmox::log::warn(log_target, "could not verify visible editor ownership: {}", current.error().full());
            return Turn::Continue;
        }
        ownership_warned = false;
        if (*current)
            return Turn::Continue;
        // A newer editor ends this one at once, unless work of this session must finish first.
        result.superseded = true;
        if (!exports.busy())
            return Turn::End;
        exports.hide_until_done();
        return Turn::Continue;
    }

    Turn dispatch(Message const& message)
    {
        if (std::holds_alternative<Message::Quit>(message.value)) {
            result.outcome.quit = true;
            return Turn::End;
        }
        // "cancel" and the menu's Close Window: the user is done with the editor, but an
        // upload under way finishes first, out of sight.
        if (std::holds_alternative<Message::Cancel>(message.value)) {
            if (!exports.upload_pending())
                return Turn::End;
            exports.hide_until_done();
            return Turn::Continue;
        }
        if (auto const* next = std::get_if<Message::NewCapture>(&message.value)) {
            result.outcome.next = next->kind == protocol::CaptureKind::Recording ? NextCapture::Recording : NextCapture::Still;
            return Turn::End;
        }
        if (exports.dispatch(message))
            return Turn::Continue;
        commands::CommandContext context {
            .web_view = resources.web_view,
            .library = resources.library,
            .thumbnails = thumbnails,
            .compression = compression,
            .cloud = delivery.cloud_shares(),
            .window = &resources.window,
            .shortcuts = resources.shortcuts.get(),
            .s3 = s3_worker ? &*s3_worker : nullptr,
            .development = resources.development,
            .gallery = &gallery,
            .cloud_account = &cloud_account,
        };
        if (!commands::dispatch_library_command(context, message) && !commands::dispatch_settings_command(context, message)
            && !commands::dispatch_gallery_command(context, message) && !commands::dispatch_s3_command(context, message)
            && !commands::dispatch_cloud_command(context, message))
            velmox::log::debug(log_target, "editor command {} is not handled", message.index());
        return Turn::Continue;
    }

    Turn dispatch_messages()
    {
        // Commands after one that ends the session are dropped with it.
        for (auto const& message : resources.queues.messages->take()) {
            if (dispatch(message) == Turn::End)
                return Turn::End;
        }
        return Turn::Continue;
    }

    Turn check_window_closed()
    {
        bool const visible = resources.window.is_visible();
        bool const closed = window_was_visible && !visible;
        window_was_visible = visible;
        if (!closed || !exports.busy())
            return closed ? Turn::End : Turn::Continue;
        if (exports.upload_pending())
            exports.hide_until_done();
        return Turn::Continue;
    }

    Turn turn()
    {
        auto const now = Clock::now();
        std::optional<std::uint32_t> counter;
        if (auto read = commits.change_counter())
            counter = *read;
        refresh_library(now, counter);
        publish_library();
        poll_update_state(now);
        if (check_ownership() == Turn::End)
            return Turn::End;
        if (exports.poll_upload() == SessionEnd::Yes || exports.poll_queue(counter) == SessionEnd::Yes)
            return Turn::End;
        exports.announce_running();
        gallery.poll_bulk_export(resources.web_view);
        gallery.drain_ocr(resources.web_view, resources.library);
        gallery.drain_screenshot_import(resources.web_view, resources.library, resources.development);
        s3::send_replies(s3_worker, resources.web_view, resources.library, resources.development);
        if (dispatch_messages() == Turn::End)
            return Turn::End;
        send_compression_estimates();
        cloud_account.present_sign_ins(resources.window, resources.web_view);
        cloud_account.check_sheet();
        cloud_account.send_results(resources.web_view);
        send_thumbnails();
        media::send_picked_results(*resources.queues.picked, resources.web_view);
        if (check_window_closed() == Turn::End)
            return Turn::End;
        resources.frames.save_if_due(editor_window_frame_name, now);
        resources.platform.pump_events_for(event_wait);
        return Turn::Continue;
    }
};

}

PumpResult run_editor_pump(SessionResources& resources, DeliveryContext& delivery)
{
    Loop loop { .resources = resources, .delivery = delivery };
    loop.start();
    // Once a large block is freed, glibc raises the size of free memory a thread's arena keeps
    // before giving it back; the size estimate's threads then left some 8 MiB free in their
    // arenas for as long as the editor stays open. glibc's own starting size, held while the
    // editor is open, gives it back as it is freed.
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    // What the opening made and dropped (the rows read for the page's bootstrap, its text) is
    // free but still held by the allocator, which would keep it for as long as the editor is open.
    ::malloc_trim(0);
    velmox::log::debug("velmox::startup", "loop started");
    while (loop.turn() == Turn::Continue) {
    }
    // A process that goes on (the agent) keeps arenas' free memory again, as glibc does once
    // large blocks have come and gone, rather than giving it back and taking it again.
    ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    return loop.result;
}

void retire_editor(WindowPort& window, FrameStore& frames, bool)
{
    window.hide();
    frames.save_pending(editor_window_frame_name);
}

}
