/*
 * Connects the overlay's controller to the real system by filling its Services table with
 * functions built on the core and platform code. Taking the lock, listing windows and capturing a
 * display hand their errors back to the caller. Listing the screens and keeping window contents
 * log a failure instead and return an empty or null result, so the caller has to cope with both.
 */
#include "overlay/controller.hpp"

#include "core/appkit.hpp"
#include "core/capture/shareable_content.hpp"
#include "core/capture/still.hpp"
#include "core/config/directories.hpp"
#include "core/process_lock/process_lock.hpp"
#include "platform/display_list.hpp"
#include "platform/log.hpp"
#include "platform/main_loop.hpp"
#include "platform/screen_grab.hpp"

#include <gdk/gdk.h>

namespace velmox_overlay::controller {

namespace {

constexpr char const* log_target = "velmox_overlay::controller";

// Carries the process lease behind the OverlayLease interface, so the lease lives exactly as long
// as the object the caller owns.
class HeldLease final : public OverlayLease {
public:
    explicit HeldLease(velmox_core::process_lock::ProcessLease lease)
        : m_lease(std::move(lease))
    {
    }

private:
    velmox_core::process_lock::ProcessLease m_lease;
};

// The lock file lives in the application support directory, which is private (0700) like
// everything else there.
std::expected<std::unique_ptr<OverlayLease>, PresentError> take_overlay_lock()
{
    auto directory = velmox_core::config::create_app_support_dir();
    if (!directory)
        return std::unexpected(std::move(directory).error());
    auto lease = velmox_core::process_lock::ProcessLease::try_acquire(*directory / "overlay.lock");
    if (!lease)
        return std::unexpected(std::move(lease).error());
    // The result has two layers: an error means the attempt itself failed, while an empty value
    // means no lease was granted, reported as OverlayAlreadyActive.
    if (!*lease)
        return std::unexpected(OverlayAlreadyActive {});
    return std::make_unique<HeldLease>(std::move(**lease));
}

Screens read_screens()
{
    auto monitors = velmox::platform::list_monitors();
    if (!monitors) {
        velmox::log::warn(log_target, "could not list the displays: {}", monitors.error().full());
        return {};
    }
    Screens screens { velmox_core::display::displays_from_monitors(*monitors), {} };
    // Without a main monitor the root origin keeps its default value.
    if (auto const* main = velmox_core::display::main_monitor(*monitors))
        screens.root_origin = { double(main->bounds.x), double(main->bounds.y) };
    return screens;
}

velmox::Result<std::vector<ShareableWindow>> read_windows()
{
    auto content = TRY(velmox_core::capture::shareable_content());
    std::vector<ShareableWindow> windows;
    windows.reserve(content.windows.size());
    // The loop variable is not const because the names are moved out of the local list.
    for (auto& window : content.windows)
        windows.push_back({ window.frame, window.window_id, std::move(window.app_name), std::move(window.title), window.on_screen });
    return windows;
}

velmox::Result<velmox_core::Image> capture_display(Rect const& bounds, std::span<std::uint32_t const> excluded)
{
    velmox_core::capture::StillRequest request;
    request.rect = bounds;
    request.excluded_window_ids.assign(excluded.begin(), excluded.end());
    // The displays are read anew for each capture, so the request is matched against the current
    // arrangement.
    auto displays = velmox_core::display::active_displays();
    auto still = TRY(velmox_core::capture::capture_still(request, displays));
    return std::move(still.image);
}

std::shared_ptr<void> keep_window_contents()
{
    auto keeper = velmox::platform::WindowContentsKeeper::start();
    if (!keeper) {
        velmox::log::debug(log_target, "covered windows are not kept, captures may show the overlay: {}", keeper.error().full());
        return nullptr;
    }
    // The shared pointer to void hides the type from the caller but still destroys the keeper as
    // its real type.
    return std::make_shared<velmox::platform::WindowContentsKeeper>(std::move(*keeper));
}

}

Services platform_services()
{
    return Services {
        .take_lock = take_overlay_lock,
        .finish_launching = [] {
            // Launching has to come first, since the default display stays null until one has been
            // opened; a null display makes this step report false.
            velmox_core::appkit::finish_launching_once();
            return gdk_display_get_default() != nullptr;
        },
        .is_main_thread = velmox::platform::is_main_thread,
        .screens = read_screens,
        .windows = read_windows,
        .keep_window_contents = keep_window_contents,
        .capture_display = capture_display,
        .clock = [] { return std::chrono::steady_clock::now(); },
    };
}

}
