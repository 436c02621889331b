#pragma once

#include "platform/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The three seams between the editor session and the desktop: the web view, the window and
// the platform underneath them. The session is written against these alone, so that it runs
// unchanged over GTK and WebKitGTK (the host module) and over the fakes of its tests.
namespace velmox_editor::menu {
struct EditorShortcutState;
}
namespace velmox_editor::session {

struct Picked;

// A window's outer position and size, in root-window pixels.
struct Frame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(Frame const&) const = default;
};

class WebViewPort {
public:
    virtual ~WebViewPort() = default;
    // Whether the page's first navigation is still under way.
    virtual bool is_loading() const = 0;
    // Runs a script in the page; its result and its errors are not observed.
    virtual void evaluate_script(std::string_view script) = 0;
    // Gives the keyboard focus to the page.
    virtual void focus() = 0;
    // Scales the page's content; 1 is its own size.
    virtual void set_zoom(double) { }
    // Opens the emoji chooser beside the rectangle (page pixels, origin at the top left)
    // for the capture at `index`; its results arrive through HostSetup::on_picked. False
    // when the chooser could not take the keyboard focus.
    virtual bool open_picker(std::uint64_t, double /*x*/, double /*y*/, double /*width*/, double /*height*/) { return false; }
};

// The cloud sign-in sheet over the editor window; dropping it closes the sheet.
class SignInSheetPort {
public:
    virtual ~SignInSheetPort() = default;
    // False once the user has closed it.
    virtual bool is_visible() const = 0;
};

class WindowPort {
public:
    virtual ~WindowPort() = default;
    // Maps the window, raises it and gives it the focus.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool is_visible() const = 0;
    // Lets the window manager move the window with the pointer, from the last button press
    // on the page or else from where the pointer is. Fails when the window is not shown.
    virtual velmox::Result<> begin_drag() = 0;
    // Asks for one folder in a modal panel over the window with the title, the message and
    // the button "Choose Folder"; returns once the user answered, none when cancelled.
    virtual std::optional<std::filesystem::path> choose_directory(std::string_view /*title*/, std::string_view /*message*/)
    {
        return std::nullopt;
    }
    // Shows `url` in a sheet over this window, in a web view that keeps no website data;
    // its developer tools only when `inspectable`. Windows without sheets fail.
    virtual velmox::Result<std::unique_ptr<SignInSheetPort>> present_sign_in(std::string const& url, bool inspectable)
    {
        (void)url;
        (void)inspectable;
        return velmox::fail("this window cannot show a sign-in sheet");
    }
};

// The page as the web view starts it.
struct PageStart {
    // The page's whole text, loaded under page_uri as if read from there; empty: the host
    // reads page_uri, or loads it from its address when it cannot.
    std::string document;
    // Run at document start in the page's main frame; empty: none.
    std::string start_script;
};

// Everything the host needs to build the window and the web view.
struct HostSetup {
    // The page: a file URI of "editor.html" beside the library, or the development address.
    std::string page_uri;
    bool development = false;
    // What the page starts from, asked for once the window and the web view exist and right
    // before the page loads (the session may still be building it until then); an error ends
    // the host's building with it. None: the page at page_uri, with no start script.
    std::function<velmox::Result<PageStart>()> page_start;
    // The page posts "velmoxFirstFrame" once it has painted what a user should see first (the
    // editor's page does). The window is then loaded off the screen and brought on it only
    // with that frame; without, it is mapped when shown and the page paints after.
    bool first_frame_from_page = false;
    // The file of a still capture's picture by its id, which the page then reads straight
    // from the view as "velmox-picture://capture/{id}"; none serves no pictures that way.
    std::function<velmox::Result<std::filesystem::path>(std::string_view id)> picture_file;
    // A restored frame; the host ignores one that lies on no monitor and then centres.
    std::optional<Frame> saved_frame;
    // Every string body posted to the "velmox" handler by the page itself, on the main thread.
    std::function<void(std::string_view body)> on_script_message;
    // The window was moved or resized by the user.
    std::function<void(Frame const&)> on_frame_changed;
    // The menu bar's key equivalents; no menu bar when absent.
    std::shared_ptr<menu::EditorShortcutState> shortcuts;
    // The user chose the menu item with this tag.
    std::function<void(int tag)> on_menu_command;
    // The emoji chooser inserted text or was left.
    std::function<void(Picked)> on_picked;
};

struct HostPorts {
    std::unique_ptr<WebViewPort> web_view;
    std::unique_ptr<WindowPort> window;
};

class PlatformPort {
public:
    virtual ~PlatformPort() = default;
    virtual bool is_main_thread() const = 0;
    // Waits at most `duration` for one platform event and dispatches it.
    virtual void pump_events_for(std::chrono::milliseconds duration) = 0;
    // Builds the window (at its size, off the screen or not mapped) with the web view
    // loading the page. Fails when the host cannot be loaded or the display cannot be used,
    // and with the setup's page_start error.
    virtual velmox::Result<HostPorts> make_host(HostSetup setup) = 0;
};

// The platform of the running desktop: GTK's main context, and the host module loaded on
// first use. Main thread.
PlatformPort& desktop_platform();

}
