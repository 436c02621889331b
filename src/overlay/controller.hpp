#pragma once

#include "core/library/capture_metadata.hpp"
#include "overlay/capture_context.hpp"
#include "overlay/outcome.hpp"
#include "overlay/state.hpp"
#include "platform/error.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The life of the full-screen selection overlay: one borderless panel per display with the
// toolbar panel above them, the pointer and keyboard held while the user chooses, and the
// lock that allows one overlay per user. Main thread only.
namespace velmox_overlay::controller {

// `present` found another overlay holding the lock. Callers recognise it by its type (the
// agent's capture and record children end quietly on it).
struct OverlayAlreadyActive {
    static constexpr std::string_view message = "another Velmox capture or recording overlay is already active";
    static constexpr std::string_view debug_name = "OverlayAlreadyActive";
};

using PresentError = std::variant<OverlayAlreadyActive, velmox::Error>;

// The failure as a plain error, for callers that only report it.
velmox::Error to_error(PresentError const& error);

// The held exclusive lock on "overlay.lock"; given up when destroyed.
class OverlayLease {
public:
    virtual ~OverlayLease() = default;
};

// Takes the lock on overlay.lock, failing with OverlayAlreadyActive when another process
// holds it.
using TakeOverlayLock = std::function<std::expected<std::unique_ptr<OverlayLease>, PresentError>()>;

// The displays and where the main display's top-left corner lies in the X screen's root
// coordinates (the origin of global points).
struct Screens {
    std::vector<state::DisplayInfo> displays; // main display first
    Point root_origin;
};

// What the overlay needs of the rest of the system. `platform_services` gives the real ones;
// tests replace some.
struct Services {
    TakeOverlayLock take_lock;
    // Initialises the GUI toolkit once per process; reports whether it is usable.
    std::function<bool()> finish_launching;
    std::function<bool()> is_main_thread;
    std::function<Screens()> screens;
    // The window list, front window first.
    std::function<velmox::Result<std::vector<ShareableWindow>>()> windows;
    // Keeps covered windows' contents while the overlay lives, so that captures can leave the
    // overlay's windows out on a server without a compositing manager. May be empty, and
    // may give nothing back.
    std::function<std::shared_ptr<void>()> keep_window_contents;
    state::DisplayCapturer capture_display;
    state::Clock clock;
};

// The lock file in the application support directory, the displays, windows and screen
// grab of the X server, and the GUI toolkit's main loop.
Services platform_services();

class Overlay {
public:
    // Covers every display and holds the pointer and keyboard. `initial_selection` is in
    // global points. Fails with OverlayAlreadyActive, or with "the overlay must run on the
    // main thread", "HOME is not set", the lock file's errors, "no active displays
    // available" or "no screens available"; a failed present shows nothing and holds no lock.
    [[nodiscard]] static std::expected<Overlay, PresentError> present(SelectionMode mode,
        std::optional<Rect> initial_selection = std::nullopt, Services services = platform_services());

    ~Overlay();
    Overlay(Overlay&&) noexcept;
    Overlay& operator=(Overlay&&) = delete;
    Overlay(Overlay const&) = delete;

    // Runs the application's events until the user has decided; returns at once while the
    // outcome is decided. Never returns an undecided outcome.
    OverlayOutcome run();

    // The window and application a capture of `rect` (global points) came from, matched
    // against the window list read afresh. Never fails.
    velmox_core::library::CaptureMetadata capture_context(Rect const& rect);

    // Turns the overlay into the recording toolbar: the panels let the pointer and keyboard
    // through, the selected region shows the screen untouched, the outcome is undecided again.
    void begin_recording();

    // Hides the overlay and lets the pointer and keyboard go; the lock stays held. Safe to
    // call more than once.
    void close();

    // Closes the overlay and releases it with its lock.
    void dismiss() &&;

    std::shared_ptr<state::Shared> const& shared() const;
    std::optional<std::string> const& source_application() const;

    struct Impl;

private:
    explicit Overlay(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The name of the application the capture is taken from: `from_environment` (the value of
// VELMOX_SOURCE_APPLICATION) when it is valid UTF-8 and not blank, used untrimmed; else the
// frontmost application's.
std::optional<std::string> choose_source_application(std::optional<std::string_view> from_environment,
    std::function<std::optional<std::string>()> const& frontmost_application);

}
