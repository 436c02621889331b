#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

// An unbounded channel that carries a recording worker's events (started, finished,
// failed) to the thread that owns the recording, which polls it while its event loop turns.
namespace velmox_core::record {

namespace detail {
template<typename T>
struct ChannelState {
    std::mutex mutex;
    // Guarded by mutex.
    std::deque<T> queue;
    int senders = 1;
    bool receiver_alive = true;
};
}

template<typename T>
class EventSender {
public:
    explicit EventSender(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }
    EventSender(EventSender const& other)
        : m_state(other.m_state)
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }
    EventSender(EventSender&&) noexcept = default;
    EventSender& operator=(EventSender const&) = delete;
    ~EventSender()
    {
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        --m_state->senders;
    }

    // Dropped without complaint when the receiver is gone.
    void send(T event)
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->receiver_alive)
            m_state->queue.push_back(std::move(event));
    }

private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

struct ChannelEmpty { };
struct ChannelClosed { };

template<typename T>
class EventReceiver {
public:
    explicit EventReceiver(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }
    EventReceiver(EventReceiver&&) noexcept = default;
    EventReceiver& operator=(EventReceiver&&) noexcept = default;
    ~EventReceiver()
    {
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_alive = false;
    }

    // The next event without waiting; empty while senders remain, closed once all are gone
    // and nothing is left.
    std::variant<T, ChannelEmpty, ChannelClosed> try_receive()
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->queue.empty()) {
            T event = std::move(m_state->queue.front());
            m_state->queue.pop_front();
            return event;
        }
        if (m_state->senders == 0)
            return ChannelClosed {};
        return ChannelEmpty {};
    }

private:
    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template<typename T>
std::pair<EventSender<T>, EventReceiver<T>> event_channel()
{
    auto state = std::make_shared<detail::ChannelState<T>>();
    return { EventSender<T>(state), EventReceiver<T>(state) };
}

}
