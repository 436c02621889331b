/*
 * Opens editor sessions for the commands and acts on how they end. open_editor wraps the command's
 * delivery options in an EditorDelivery, through which the session delivers its exports.
 * run_editor_command passes the session's outcome to editor_follow_up, which may start a new
 * capture or recording.
 */
#include "app/delivery/editor.hpp"

#include "app/capture/interactive_capture.hpp"
#include "app/cloud/context.hpp"
#include "app/delivery/agent_parent.hpp"
#include "app/delivery/delivery.hpp"
#include "app/delivery/editor_export.hpp"
#include "app/recording/media_engine.hpp"
#include "app/recording/record.hpp"
#include "core/library/library.hpp"

#include <cstdio>
#include <fmt/core.h>

namespace velmox::delivery {

using velmox_editor::session::NextCapture;

Result<velmox_editor::export_::SaveOutcome> EditorDelivery::deliver_editor_export(velmox_core::library::domain::Entry const& entry,
    velmox_editor::export_::Deliverable deliverable, std::optional<velmox_editor::export_::UploadAction> const& upload)
{
    // The namespace qualifier is needed: inside the class the bare name would find this member
    // function first.
    return delivery::deliver_editor_export(entry, std::move(deliverable), delivery, upload);
}

velmox_editor::export_::EngineSource EditorDelivery::media_engine()
{
    // The engine is looked up only when the source is called, not when it is handed over.
    return [] { return recording::media_engine(); };
}

Result<EditorOutcome> open_editor(velmox_core::library::Library& library, velmox_editor::session::EditorRequest request,
    cli::Delivery const& delivery)
{
    request.cloud_credential_stored = TRY(cloud::credential_available());
    EditorDelivery context(delivery);
    return velmox_editor::session::open_editor_session(library, request, context);
}

Result<> run_editor_command(cli::Delivery const& delivery, EditorView view)
{
    auto library = TRY(open_library());
    // The gallery is requested for the settings view too.
    auto const outcome = TRY(open_editor(library, { .gallery = true, .settings = view == EditorView::Settings }, delivery));
    if (TRY(editor_follow_up(outcome)))
        return {};
    fmt::print("{} save(s)\n", outcome.saves);
    std::fflush(stdout);
    return {};
}

Result<bool> editor_follow_up(EditorOutcome const& outcome)
{
    // Tested first, so quitting wins over whatever next holds.
    if (outcome.quit) {
        terminate_agent_parent();
        return true;
    }
    switch (outcome.next) {
    case NextCapture::None:
        return false;
    case NextCapture::Still:
        // Default options: those of the command that opened the editor do not carry over.
        TRY(capture::run_interactive_capture(cli::CaptureArgs {}, cli::Delivery {}));
        return true;
    case NextCapture::Recording:
        TRY(recording::run_record_command(std::nullopt, cli::Record { .fps = 60 }));
        return true;
    }
    return false;
}

}
