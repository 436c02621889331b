#pragma once

#include "app/cli/cli.hpp"
#include "app/cloud/editor_shares.hpp"
#include "editor/session/session.hpp"
#include "platform/error.hpp"

namespace velmox_core::library {
class Library;
}

// The editor as the commands open it, and what they do when it closes.
namespace velmox::delivery {

using velmox_editor::session::EditorOutcome;

// What every completed export of an editor goes through: the delivery options of the
// command that opened it.
class EditorDelivery final : public velmox_editor::session::DeliveryContext {
public:
    explicit EditorDelivery(cli::Delivery delivery)
        : delivery(std::move(delivery))
    {
    }
    velmox_editor::session::commands::CloudShares* cloud_shares() override { return &shares; }
    Result<velmox_editor::export_::SaveOutcome> deliver_editor_export(velmox_core::library::domain::Entry const& entry,
        velmox_editor::export_::Deliverable deliverable, std::optional<velmox_editor::export_::UploadAction> const& upload) override;
    velmox_editor::export_::EngineSource media_engine() override;

    cli::Delivery delivery;
    cloud::EditorShares shares;
};

// Opens an editor session on the library, asking first whether a cloud credential is
// stored. Fails with the credential check's or the session's error. Main thread.
Result<EditorOutcome> open_editor(velmox_core::library::Library& library, velmox_editor::session::EditorRequest request,
    cli::Delivery const& delivery);

enum class EditorView {
    Library,
    Settings,
};

// `edit`, `settings` and the overlay's library action: the editor on the gallery (or the
// settings), its follow-up, and "{} save(s)" when no follow-up ran. Main thread.
Result<> run_editor_command(cli::Delivery const& delivery, EditorView view);

// What the user asked for in the editor: quitting the agent, a new interactive capture or a
// new recording. Answers whether one of them ran. Main thread.
Result<bool> editor_follow_up(EditorOutcome const& outcome);

}
