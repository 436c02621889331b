#include "app/delivery/editor.hpp"

#include "app/capture/interactive_capture.hpp"
#include "app/cloud/context.hpp"
#include "app/delivery/agent_parent.hpp"
#include "app/delivery/delivery.hpp"
#include "app/recording/record.hpp"
#include "core/library/library.hpp"

#include <cstdio>
#include <fmt/core.h>

namespace velmox::delivery {

using velmox_editor::session::NextCapture;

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
    auto const outcome = TRY(open_editor(library, { .gallery = true, .settings = view == EditorView::Settings }, delivery));
    if (TRY(editor_follow_up(outcome)))
        return {};
    fmt::print("{} save(s)\n", outcome.saves);
    std::fflush(stdout);
    return {};
}

Result<bool> editor_follow_up(EditorOutcome const& outcome)
{
    if (outcome.quit) {
        terminate_agent_parent();
        return true;
    }
    switch (outcome.next) {
    case NextCapture::None:
        return false;
    case NextCapture::Still:
        TRY(capture::run_interactive_capture(cli::CaptureArgs {}, cli::Delivery {}));
        return true;
    case NextCapture::Recording:
        TRY(recording::run_record_command(std::nullopt, cli::Record { .fps = 60 }));
        return true;
    }
    return false;
}

}
