#include "editor/session/pump.hpp"

#include "platform/log.hpp"

namespace velmox_editor::session::pump {

using Clock = std::chrono::steady_clock;
using protocol::Message;

static constexpr char const* log_target = "velmox_editor::session::pump";

namespace {

enum class Turn { Continue, End };

struct Loop {
    SessionResources& resources;
    PumpResult result;
    bool ownership_warned = false;
    bool window_was_visible = false;

    Turn check_ownership()
    {
        if (result.superseded)
            return Turn::Continue;
        auto current = resources.ownership.is_current();
        if (!current) {
            if (!std::exchange(ownership_warned, true))
                velmox::log::warn(log_target, "could not verify visible editor ownership: {}", current.error().full());
            return Turn::Continue;
        }
        ownership_warned = false;
        if (*current)
            return Turn::Continue;
        // Nothing of this session outlives it yet, so a newer editor ends it at once.
        result.superseded = true;
        return Turn::End;
    }

    Turn dispatch(Message const& message)
    {
        if (std::holds_alternative<Message::Quit>(message.value)) {
            result.outcome.quit = true;
            return Turn::End;
        }
        // "cancel" and the menu's Close Window: the user is done with the editor.
        if (std::holds_alternative<Message::Cancel>(message.value))
            return Turn::End;
        if (auto const* next = std::get_if<Message::NewCapture>(&message.value)) {
            result.outcome.next = next->kind == protocol::CaptureKind::Recording ? NextCapture::Recording : NextCapture::Still;
            return Turn::End;
        }
        // FIXME: the page's other commands reach the command dispatcher once it exists.
        velmox::log::debug(log_target, "editor command {} is not handled", message.index());
        return Turn::Continue;
    }

    Turn dispatch_messages()
    {
        // Commands after one that ends the session are dropped with it.
        for (auto const& message : resources.queues.messages->take()) {
            if (dispatch(message) == Turn::End)
                return Turn::End;
        }
        return Turn::Continue;
    }

    Turn check_window_closed()
    {
        bool const visible = resources.window.is_visible();
        bool const closed = window_was_visible && !visible;
        window_was_visible = visible;
        return closed ? Turn::End : Turn::Continue;
    }

    Turn turn()
    {
        auto const now = Clock::now();
        if (check_ownership() == Turn::End)
            return Turn::End;
        if (dispatch_messages() == Turn::End)
            return Turn::End;
        if (check_window_closed() == Turn::End)
            return Turn::End;
        resources.frames.save_if_due(editor_window_frame_name, now);
        resources.platform.pump_events_for(event_wait);
        return Turn::Continue;
    }
};

}

PumpResult run_editor_pump(SessionResources& resources, DeliveryContext&)
{
    Loop loop { .resources = resources, .result = {} };
    while (loop.turn() == Turn::Continue) {
    }
    return loop.result;
}

void retire_editor(WindowPort& window, FrameStore& frames, bool)
{
    window.hide();
    frames.save_pending(editor_window_frame_name);
}

}
