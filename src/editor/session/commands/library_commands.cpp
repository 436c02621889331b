/*
 * Answers the page's commands about single captures, searches, bulk edits, compression estimates
 * and hosted shares. dispatch_library_command builds a Handler around the context, and
 * visit_command picks the overload for the message. An overload typically calls the library, a
 * worker or the cloud client, logs a failure, and sends an event whose arguments keep the same
 * order on success and failure, so the page can always find the error in its place. Changes to
 * tags, flags or captures also send the search index status before their own event.
 */
#include "editor/session/commands/commands.hpp"

#include "core/config/preferences.hpp"
#include "core/json/base64.hpp"
#include "core/library/library.hpp"
#include "editor/json/json.hpp"
#include "editor/json/page_records.hpp"
#include "editor/protocol/message.hpp"
#include "editor/session/commands/visit.hpp"
#include "editor/session/media/arguments.hpp"
#include "editor/session/media/captures.hpp"
#include "editor/session/media/thumbnails.hpp"
#include "editor/session/responses.hpp"
#include "editor/session/workers/compression_worker.hpp"
#include "editor/session/workers/thumbnail_workers.hpp"
#include "platform/log.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace velmox_editor::session::commands {

using protocol::Message;
using media::EventArguments;
using responses::emit_native_event;
using responses::notify;
namespace search = velmox_core::library::search;

static constexpr char const* log_target = "velmox_editor::session::pump";

namespace {

std::string cloud_unavailable()
{
    return "Velmox Cloud is unavailable in this editor";
}

// Holds nothing but the context, so no state passes from one message to the next except through
// the library and the workers.
struct Handler {
    CommandContext& context;

    WebViewPort& view() { return context.web_view; }
    velmox_core::library::Library& library() { return context.library; }

    void operator()(Message::Doc const& command) { emit_native_event(view(), "document", media::document_arguments(library(), command.id)); }
    void operator()(Message::Pointer const& command)
    {
        auto const answer = media::pointer_answer(library(), command.id);
        emit_native_event(view(), "pointer", answer.arguments);
        // The notice is an extra beside the event, which goes out whether or not there is one.
        if (answer.notice)
            notify(view(), *answer.notice);
    }
    void operator()(Message::Image const& command) { emit_native_event(view(), "image", media::image_arguments(library(), command.id)); }

    void operator()(Message::Thumbnail const& command)
    {
        // There are three outcomes: a failure is sent as an error, a ready thumbnail is sent at
        // once, and a success without a value sends nothing from here.
        auto const answer = media::request_thumbnail(library(), context.thumbnails, command.id);
        if (!answer)
            emit_native_event(view(), "thumbnail", media::thumbnail_error_arguments(command.id, answer.error().full()));
        else if (*answer)
            emit_native_event(view(), "thumbnail", **answer);
    }

    void operator()(Message::SearchCaptures const& command)
    {
        auto const& filters = command.filters;
        search::SearchFilters const library_filters {
            .created_after = filters.created_after,
            .created_before = filters.created_before,
            .application = filters.application,
            .window_title = filters.window_title,
            .kind = filters.kind,
            .favorite = filters.favorite,
            .retention_protected = filters.retention_protected,
            .tags = filters.tags,
        };
        auto const hits = library().search_captures(command.query, library_filters);
        EventArguments arguments;
        // The request id comes first in both outcomes, so the page can tell which search an answer
        // belongs to.
        arguments.number(command.request_id);
        if (!hits) {
            velmox::log::error(log_target, "local capture search failed: {}", hits.error().full());
            // The page gets an empty list and a fixed text; the real cause goes only to the log.
            arguments.json("[]").string("Local search is temporarily unavailable");
        } else {
            // The library's hits are copied into the protocol's own record type, which is what the
            // JSON writer takes.
            std::vector<protocol::CaptureSearchHit> records;
            records.reserve(hits->size());
            for (auto const& hit : *hits)
                records.push_back({ .id = hit.id, .score = hit.score, .snippet = hit.snippet });
            std::string written;
            json::write_capture_search_hits(written, records);
            arguments.json(written).null();
        }
        emit_native_event(view(), "captureSearch", arguments.take());
    }

    void operator()(Message::SetCaptureTags const& command)
    {
        // The result is the list as the library stored it, and that is what the page is told, not
        // the list it sent.
        auto const stored = library().set_capture_tags(command.id, command.tags);
        EventArguments arguments;
        arguments.string(command.id);
        if (!stored) {
            auto const error = stored.error().full();
            velmox::log::error(log_target, "could not update tags for capture {}: {}", command.id, error);
            notify(view(), fmt::format("Could not update capture tags: {}", error));
            // The list is empty here only to fill its place. The error beside it tells the page
            // not to take it as the capture's tags.
            arguments.json("[]").string(error);
        } else {
            responses::send_search_index_status(view(), library());
            arguments.json(string_list(*stored)).null();
        }
        emit_native_event(view(), "captureTags", arguments.take());
    }

    void operator()(Message::SetCaptureFlags const& command)
    {
        auto const stored = library().set_capture_flags(command.id, command.flags.favorite, command.flags.retention_protected);
        EventArguments arguments;
        arguments.string(command.id);
        if (!stored) {
            auto const error = stored.error().full();
            velmox::log::error(log_target, "could not update flags for capture {}: {}", command.id, error);
            notify(view(), fmt::format("Could not update capture management: {}", error));
            // The two false values only fill their places; a capture that is a favourite is
            // reported this way too when its update fails, so the error must be checked first.
            arguments.boolean(false).boolean(false).string(error);
        } else {
            responses::send_search_index_status(view(), library());
            arguments.boolean(stored->favorite).boolean(stored->retention_protected).null();
        }
        emit_native_event(view(), "captureFlags", arguments.take());
    }

    void operator()(Message::SetCaptureTagsBulk const& command)
    {
        // The log and status texts are format strings that run_bulk fills in, so each needs
        // exactly one place for the error. The limit text spells out the number in
        // bulk_update_limit and must change with it.
        BulkTexts const texts {
            .limit = "Bulk tag updates cannot exceed 500 captures",
            .log = "bulk capture tag update stopped: {}",
            .status = "Bulk tag update stopped: {}",
            .event = "captureTagsBulk",
        };
        run_bulk(texts, command.updates, [&](protocol::CaptureTagsUpdate const& update) -> velmox::Result<std::string> {
            // A failure here returns from the lambda, not from the handler, and run_bulk takes it
            // as the sign to stop.
            auto const stored = TRY(library().set_capture_tags(update.id, update.tags));
            // The record is put together as JSON text, for example {"id":"a","tags":["x","y"]}.
            // The id and tags go through the JSON writers so that quotes in them are escaped.
            std::string record = "{\"id\":";
            json::write_string(record, update.id);
            record += ",\"tags\":";
            json::write_string_list(record, stored);
            return record + "}";
        });
    }

    void operator()(Message::SetCaptureFlagsBulk const& command)
    {
        BulkTexts const texts {
            .limit = "Bulk management cannot exceed 500 captures",
            .log = "bulk capture management stopped: {}",
            .status = "Bulk management stopped: {}",
            .event = "captureFlagsBulk",
        };
        run_bulk(texts, command.updates, [&](protocol::CaptureFlagsUpdate const& update) -> velmox::Result<std::string> {
            auto const stored = TRY(library().set_capture_flags(update.id, update.flags.favorite, update.flags.retention_protected));
            std::string record = "{\"id\":";
            json::write_string(record, update.id);
            // The doubled brace at the end prints a single one that closes the record. Booleans
            // print as true and false, which are valid JSON:
            // ,"favorite":true,"retentionProtected":false}.
            record += fmt::format(",\"favorite\":{},\"retentionProtected\":{}}}", stored.favorite, stored.retention_protected);
            return record;
        });
    }

    void operator()(Message::CompressionEstimate const& command)
    {
        // The image arrives as base64 text and is decoded before it is queued, so malformed text
        // is answered at once and never reaches the worker.
        auto png = velmox_core::json::decode_base64(command.png);
        if (!png) {
            emit_native_event(view(), "compressionEstimate",
                media::compression_estimate_error_arguments(command.request_id, "compression estimate was not valid image data"));
            return;
        }
        // The decoded bytes are moved, not copied, into the request. Only a refusal is answered
        // here; an accepted request sends no event from this handler.
        auto const queued = context.compression.request({ .request_id = command.request_id, .png = std::move(*png), .level = command.level });
        if (!queued)
            emit_native_event(view(), "compressionEstimate", media::compression_estimate_error_arguments(command.request_id, queued.error().full()));
    }

    void operator()(Message::DeleteCapture const& command)
    {
        auto const deleted = delete_capture(command.id);
        if (!deleted) {
            auto const error = deleted.error().full();
            velmox::log::error(log_target, "could not delete local capture: {}", error);
            notify(view(), fmt::format("Could not delete capture: {}", error));
            emit_native_event(view(), "captureDeleted", EventArguments().string(command.id).string(error).take());
            return;
        }
        responses::send_search_index_status(view(), library());
        // Warnings do not make the deletion a failure: the capture is gone, so the page still gets
        // captureDeleted with a null error, and the warnings appear only in the notice.
        if (!deleted->empty())
            notify(view(), fmt::format("Capture metadata deleted with cleanup warning: {}", fmt::join(*deleted, "; ")));
        emit_native_event(view(), "captureDeleted", EventArguments().string(command.id).null().take());
    }

    void operator()(Message::RevokeShare const& command)
    {
        // Without a cloud client the same error path is taken as for a failed call, so the page is
        // answered either way.
        auto const revoked = context.cloud ? context.cloud->revoke_share(command.id) : velmox::fail(cloud_unavailable());
        if (!revoked) {
            auto const error = revoked.error().full();
            velmox::log::error(log_target, "could not revoke hosted share {}: {}", command.id, error);
            notify(view(), fmt::format("Could not revoke link: {}", error));
            emit_native_event(view(), "shareRevoked", EventArguments().string(command.id).string(error).take());
            return;
        }
        emit_native_event(view(), "shareRevoked", EventArguments().string(command.id).null().take());
    }

    void operator()(Message::SetShareTitle const& command)
    {
        auto const renamed = rename_share(command);
        if (!renamed) {
            auto const error = renamed.error().full();
            velmox::log::error(log_target, "could not update hosted share name {}: {}", command.id, error);
            notify(view(), fmt::format("Could not update shared name: {}", error));
            // The title and the display name are both null here, which keeps the error in fourth
            // place as in the successful event.
            emit_native_event(view(), "shareTitleUpdated", EventArguments().string(command.id).null().null().string(error).take());
            return;
        }
        notify(view(), "Shared display name updated.");
        emit_native_event(view(), "shareTitleUpdated",
            EventArguments().string(command.id).string_or_null(renamed->title).string(renamed->display_name).null().take());
    }

    void operator()(Message::Persist const& command)
    {
        // A capture that is no longer in the library has nowhere to keep its annotations, so the
        // message is dropped without an answer.
        if (!library().entry(command.id))
            return;
        auto const stored = library().set_doc(command.id, command.doc);
        // The page is not told of this failure; the log is the only trace of it.
        if (!stored)
            velmox::log::error(log_target, "could not persist annotations for {}: {}", command.id, stored.error().full());
    }

    void operator()(Message::SetTitle const& command)
    {
        // Unlike annotations, a title for a missing capture is answered with a notice, but no
        // captureTitle event is sent.
        if (!library().entry(command.id)) {
            notify(view(), "Could not save display name: capture is no longer available.");
            return;
        }
        auto const stored = library().set_title(command.id, command.title);
        if (!stored) {
            velmox::log::error(log_target, "could not save capture title for {}: {}", command.id, stored.error().full());
            notify(view(), fmt::format("Could not save display name: {}", stored.error().full()));
            return;
        }
        // The display name is worked out after the title is stored, so it already reflects the
        // change. A cleared title goes out as null, followed by the generated name the page should
        // show instead.
        emit_native_event(view(), "captureTitle",
            EventArguments().string(command.id).string_or_null(*stored).string(display_name(command.id)).take());
        // The stored value is itself optional: the outer result was checked above, and an empty
        // inner one means the title was cleared.
        notify(view(), *stored ? "Display name saved." : "Automatic display name restored.");
    }

    // Every other command belongs to another part of the session.
    template<typename Other>
    bool operator()(Other const&)
    {
        return false;
    }

    // The views refer to string literals in the callers, so they stay valid for the whole call.
    struct BulkTexts {
        std::string_view limit;
        std::string_view log;
        std::string_view status;
        std::string_view event;
    };

    // Applies the updates in order until the first failure; the page learns which were applied.
    template<typename Update, typename Apply>
    void run_bulk(BulkTexts const& texts, std::vector<Update> const& updates, Apply apply)
    {
        // With updates a, b and c where b fails, this ends up holding only the record of a, the
        // error is that of b, and c is never tried. What was applied before the failure is not
        // undone.
        std::vector<std::string> applied;
        std::optional<std::string> error;
        // A list of exactly 500 is accepted. One of 501 is refused before the first update, so the
        // page gets an empty list and the limit text.
        if (updates.size() > bulk_update_limit) {
            error = std::string(texts.limit);
        } else {
            for (auto const& update : updates) {
                auto record = apply(update);
                if (!record) {
                    error = record.error().full();
                    break;
                }
                applied.push_back(std::move(*record));
            }
        }
        // A run that stopped halfway has still changed the library, so the status depends on what
        // was applied, not on the error.
        if (!applied.empty())
            responses::send_search_index_status(view(), library());
        if (error) {
            // The texts are known only at run time, so they need fmt::runtime. The finished line
            // is logged through a plain "{}" so that braces inside the error are not read as
            // format places.
            velmox::log::error(log_target, "{}", fmt::format(fmt::runtime(texts.log), *error));
            notify(view(), fmt::format(fmt::runtime(texts.status), *error));
        }
        // The records are already JSON, so joining them with commas gives a valid array; with none
        // applied it is "[]".
        auto const list = fmt::format("[{}]", fmt::join(applied, ","));
        emit_native_event(view(), texts.event, EventArguments().json(list).string_or_null(error).take());
    }

    // The hosted exports go first, so that a capture whose copies stay online is kept.
    velmox::Result<std::vector<std::string>> delete_capture(std::string const& id)
    {
        // Without a cloud client it cannot be told whether hosted copies exist, so the local
        // capture is kept too.
        if (!context.cloud)
            return velmox::fail(cloud_unavailable());
        TRY(context.cloud->delete_hosted_export(id));
        // Reached only when the hosted exports were deleted without an error. From here a failure
        // means the library kept its own error, and a success may still carry warnings for the
        // caller.
        auto deletion = TRY(library().delete_capture(id));
        return std::move(deletion.warnings);
    }

    velmox::Result<CloudShares::Renamed> rename_share(Message::SetShareTitle const& command)
    {
        if (!context.cloud)
            return velmox::fail(cloud_unavailable());
        // The hosted name changes first, so a failure there returns before the library title is
        // touched.
        auto renamed = TRY(context.cloud->rename_share(command.id, command.title));
        // The title stored is the one the cloud client returned, not the one the page sent. A
        // cleared title is passed to the library as an empty string.
        TRY(library().set_title(command.capture_id, renamed.title.value_or("")));
        return renamed;
    }

    // The capture's own title wins, then the name generated from the template, and a capture that
    // is gone gets a fixed name. It cannot fail, so its callers have no error to handle.
    std::string display_name(std::string const& id)
    {
        // Preferences that cannot be read only cost the user's template: the default one is used
        // and the name is still produced.
        auto const preferences = velmox_core::config::Preferences::load();
        auto const display_template = preferences ? preferences->display_name_template
                                                  : std::string(velmox_core::filename::default_display_name_template);
        auto const* entry = library().entry(id);
        if (!entry)
            return "Velmox capture";
        if (entry->title)
            return *entry->title;
        return entry->generated_display_name(display_template);
    }

    static std::string string_list(std::vector<std::string> const& texts)
    {
        std::string written;
        json::write_string_list(written, texts);
        return written;
    }
};

}

// The handler lives only for this call, so neither it nor its reference to the context may be kept
// by work that outlasts the message.
bool dispatch_library_command(CommandContext& context, Message const& message)
{
    Handler handler { context };
    return visit_command(handler, message);
}

}
