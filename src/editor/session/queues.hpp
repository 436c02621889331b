#pragma once

#include "editor/menu/menu.hpp"
#include "editor/protocol/message.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace velmox_editor::session {

// The page's commands in arrival order. Filled by platform callbacks and emptied by the
// session loop once per turn, both on the main thread, so it needs no lock.
class MessageQueue {
public:
    void push(protocol::Message message) { m_messages.push_back(std::move(message)); }
    std::vector<protocol::Message> take() { return std::exchange(m_messages, {}); }
    bool empty() const { return m_messages.empty(); }

private:
    std::vector<protocol::Message> m_messages;
};

using menu::EditorShortcutState;

// One result of the emoji chooser.
struct Picked {
    // Text the user inserted, for the capture the page named when it opened the chooser.
    struct Emoji {
        std::string text;
        std::uint64_t index = 0;
        bool operator==(Emoji const&) const = default;
    };
    // The chooser was left without a result (Escape, or closed).
    struct Command {
        bool operator==(Command const&) const = default;
    };
    std::variant<Emoji, Command> value;
    bool operator==(Picked const&) const = default;
};

// The chooser's results in arrival order; filled by the host's callbacks and emptied by the
// session loop, both on the main thread.
class PickedQueue {
public:
    void push(Picked picked) { m_picked.push_back(std::move(picked)); }
    std::vector<Picked> take() { return std::exchange(m_picked, {}); }

private:
    std::vector<Picked> m_picked;
};

struct EditorQueues {
    std::shared_ptr<MessageQueue> messages;
    std::shared_ptr<PickedQueue> picked;

    static EditorQueues make() { return { std::make_shared<MessageQueue>(), std::make_shared<PickedQueue>() }; }
};

}
