#pragma once

#include "editor/protocol/message.hpp"

#include <memory>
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

// Whether the page is recording a key combination, during which the menu's key equivalents
// must not swallow keys.
struct EditorShortcutState {
    bool recording = false;
};

struct EditorQueues {
    std::shared_ptr<MessageQueue> messages;

    static EditorQueues make() { return { std::make_shared<MessageQueue>() }; }
};

}
