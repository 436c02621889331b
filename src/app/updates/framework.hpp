#pragma once

#include "core/update/update.hpp"
#include "platform/error.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The seam between the bridge and an update framework loaded at run time: the framework's
// standard controller, the updater it drives, and the delegate through which the updater
// reports. No framework exists for Linux, so nothing here is implemented in the product;
// the bridge is written against these calls so that one can be plugged in.
namespace velmox::updates {

using velmox_core::update::ApplicationBuild;

// The updater object of a controller. Main thread.
class Updater {
public:
    virtual ~Updater() = default;
    virtual void set_feed_url(std::string const& url) = 0;
    virtual bool automatically_downloads_updates() const = 0;
    virtual void set_automatically_downloads_updates(bool on) = 0;
    virtual void set_automatically_checks_for_updates(bool on) = 0;
    virtual void reset_update_cycle() = 0;
    // A background check that reports only through the delegate.
    virtual void check_for_update_information() = 0;
    // A check with the framework's own user interface, which may download and install.
    virtual void check_for_updates() = 0;
};

// What the updater reports. An item's build is its display version and its version
// string; an error is its description.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    virtual void did_find_valid_update(ApplicationBuild const& item) = 0;
    virtual void did_not_find_update() = 0;
    virtual void will_download_update(ApplicationBuild const& item) = 0;
    virtual void did_download_update(ApplicationBuild const& item) = 0;
    virtual void did_extract_update(ApplicationBuild const& item) = 0;
    // Whether the delegate installs the update itself now; the framework otherwise installs
    // it when the application quits.
    virtual bool will_install_update_on_quit(ApplicationBuild const& item) = 0;
    virtual void user_did_cancel_download() = 0;
    virtual void failed_to_download_update(ApplicationBuild const& item, std::string_view error) = 0;
    virtual void did_finish_update_cycle(std::optional<std::string_view> error) = 0;
};

// The framework's standard controller: it owns the updater and serves the menu action.
class UpdaterController {
public:
    virtual ~UpdaterController() = default;
    virtual std::shared_ptr<Updater> updater() = 0;
    // The action of the "Check for Updates…" menu item.
    virtual void check_for_updates() = 0;
};

// A loaded update framework.
class UpdaterFramework {
public:
    virtual ~UpdaterFramework() = default;
    // Creates the standard controller reporting to `delegate`, which the framework keeps
    // only as long as the controller lives. Fails with the framework's own reason.
    virtual Result<std::shared_ptr<UpdaterController>> create_updater_controller(std::shared_ptr<UpdaterDelegate> delegate) = 0;
};

}
