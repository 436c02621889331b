#pragma once

#include "platform/error.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

// Notifications between the processes of a user session, by name only (no payload), as
// D-Bus session-bus signals. D-Bus names allow neither hyphens nor a dot inside a member,
// so a notification name maps to a signal like this:
//   object path  "/app/velmox/Notification", for every notification
//   interface    the name up to its last ".", each "-" written as "_"
//   member       the name after its last ".", each "-" written as "_"
// so "app.velmox.update.automatic-download.enable" is the signal "enable" of the interface
// "app.velmox.update.automatic_download". Observers subscribe to exactly that.
namespace velmox::platform::distributed_notification {

inline constexpr std::string_view object_path = "/app/velmox/Notification";

struct Signal {
    std::string interface;
    std::string member;

    bool operator==(Signal const&) const = default;
};

// The signal that carries the notification. Fails with "{name} is no valid notification
// name" when the mapping gives no valid D-Bus interface and member.
Result<Signal> signal_for(std::string_view name);

// Broadcasts the notification on the session bus and returns once it has left this
// process; it does not wait for any observer, and one that nobody observes is lost.
// Fails with "could not access the distributed notification center" (no session bus) or
// "could not post {name}", with D-Bus's reason. Any thread.
Result<> post(std::string_view name);

// One notification name observed on the session bus; dropping it stops the deliveries,
// also of a notification already received but not yet dispatched.
class Observation {
private:
    friend Result<Observation> observe(std::string_view name, std::function<void()> callback);
    struct Subscription;
    // Ends the subscription; defined beside `Subscription`.
    struct End {
        void operator()(Subscription* subscription) const;
    };
    explicit Observation(Subscription* subscription)
        : m_subscription(subscription)
    {
    }

    std::unique_ptr<Subscription, End> m_subscription;
};

// Calls `callback` for every posting of `name` by any process of the session, this one
// included, from the main context of the calling thread (the application's on the main
// thread, where observers belong). Fails with "{name} is no valid notification name" or
// "could not access the distributed notification center" (no session bus).
Result<Observation> observe(std::string_view name, std::function<void()> callback);

}
