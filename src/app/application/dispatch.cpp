#include "app/application/dispatch.hpp"

#include "app/agent/agent.hpp"
#include "app/application/mode.hpp"
#include "app/application/process.hpp"
#include "app/capture/interactive_capture.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/record.hpp"
#include "app/delivery/editor.hpp"
#include "app/mcp/server.hpp"
#include "app/cli/parse_command_line.hpp"
#include "platform/log.hpp"
#include "platform/x_display.hpp"

#include <variant>

namespace velmox::application {

using agent::OpenFirstAction;

static Result<> run_agent(OpenFirstAction open_first_action)
{
    return agent::run(open_first_action);
}

// The agent starts a capture child for every press of its hot key; one that finds an
// overlay already open has nothing to do.
static Result<> agent_capture()
{
    auto result = capture::run_interactive_capture(cli::CaptureArgs {}, cli::Delivery {});
    if (!result && is_overlay_already_active(result.error())) {
        log::info("velmox::application", "ignored duplicate agent capture while an overlay was active");
        return {};
    }
    return result;
}

// What each subcommand runs; an entry is replaced as the work behind it lands.
struct Commands {
    Result<> operator()(cli::Permission const& permission) const { return permission_command(permission); }
    Result<> operator()(cli::Displays const&) const { return displays_command(); }
    Result<> operator()(cli::Doctor const&) const { return doctor_command(); }
    Result<> operator()(cli::Shot const& shot) const { return shot_command(shot); }
    Result<> operator()(cli::Edit const&) const { return delivery::run_editor_command({}, delivery::EditorView::Library); }
    Result<> operator()(cli::Mcp const&) const { return mcp::serve(); }
    Result<> operator()(cli::Cloud const& cloud) const { return std::visit(*this, cloud.command); }
    Result<> operator()(cli::Settings const&) const { return delivery::run_editor_command({}, delivery::EditorView::Settings); }
    Result<> operator()(cli::Agent const&) const { return run_agent(OpenFirstAction::No); }
    Result<> operator()(cli::AgentCapture const&) const { return agent_capture(); }
    Result<> operator()(cli::Annotate const& annotate) const { return annotate_command(annotate); }
    Result<> operator()(cli::Record const& record) const { return record_command(record); }

    Result<> operator()(cli::Cloud::Login const& options) const { return cloud_login_command(options); }
    Result<> operator()(cli::Cloud::Logout const&) const { return cloud_logout_command(); }
    Result<> operator()(cli::Cloud::Disable const&) const { return cloud_disable_command(); }
    Result<> operator()(cli::Cloud::Upload const& options) const { return cloud_upload_command(options); }
    Result<> operator()(cli::Cloud::Features const&) const { return cloud_features_command(); }
    Result<> operator()(cli::Cloud::ShareSettings const& options) const { return cloud_share_settings_command(options); }
    Result<> operator()(cli::Cloud::Status const&) const { return cloud_status_command(); }
};

Result<> dispatch_command()
{
    auto arguments = process_arguments();
    // An unknown executable path only means the agent is not chosen by location.
    auto executable = executable_path();
    auto mode = choose_mode(arguments, executable ? std::optional(*executable) : std::nullopt);
    // The agent lives on the X display; without one it says so first, as the captures do.
    if (mode == Mode::Agent) {
        TRY(platform::check_x_display());
        return run_agent(OpenFirstAction::Yes);
    }

    auto cli = cli::parse_command_line(arguments);
    if (!cli.command)
        return capture::run_interactive_capture(cli.capture, cli.delivery);
    return std::visit(Commands {}, *cli.command);
}

}
