/*
 * Sorts each posted command after decoding it: two kinds act immediately on the shortcut state or
 * the window, and the rest are moved into the message queue. The return value tells the caller
 * which path was taken.
 */
#include "editor/bridge/receiver.hpp"

#include "editor/protocol/command.hpp"
#include "platform/log.hpp"

namespace velmox_editor::bridge {

static constexpr char const* log_target = "velmox_editor::bridge";

Received receive_script_message(std::string_view body, session::MessageQueue& messages,
    session::EditorShortcutState& shortcut_state, session::WindowPort& window)
{
    auto message = protocol::parse_native_command(body);
    if (!message) {
        velmox::log::warn(log_target, "unrecognised message from the editor: {}", message.error().full());
        return Received::Refused;
    }
    if (auto const* recording = std::get_if<protocol::Message::EditorShortcutRecording>(&message->value)) {
        menu::set_shortcut_recording(shortcut_state, recording->active);
        return Received::HandledNow;
    }
    if (std::holds_alternative<protocol::Message::WindowDrag>(message->value)) {
        // A drag that cannot start is only logged. The command still counts as handled, so it does
        // not reach the queue.
        if (auto dragged = window.begin_drag(); !dragged)
            velmox::log::warn(log_target, "{}", dragged.error().full());
        return Received::HandledNow;
    }
    messages.push(std::move(*message));
    return Received::Queued;
}

}
