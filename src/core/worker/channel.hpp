#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

// Channels between a worker thread and the thread that owns it. A bounded channel holds at most
// its capacity, so a producer that outpaces the consumer is told "full" (the owner reports that
// as busy) instead of building a backlog; an unbounded one never makes its sender wait. Either
// end learns when the other is gone: the receiver once every sender is dropped and the queue is
// empty, a sender as soon as the receiver is dropped. Each end may be used from any thread.
namespace velmox_core::worker {

struct ChannelEmpty { };
struct ChannelClosed { };

enum class TrySend {
    Sent,
    Full,
    // The receiver is gone; the value was dropped.
    Closed,
};

enum class Send {
    Sent,
    // The receiver is gone; the value was dropped.
    Closed,
};

namespace detail {

template<typename T>
struct ChannelState {
    explicit ChannelState(std::optional<std::size_t> capacity)
        : capacity(capacity)
    {
    }

    std::optional<std::size_t> const capacity;
    std::mutex mutex;
    // Signalled when a value arrives or the last sender goes (for a waiting receiver), and when
    // a value leaves or the receiver goes (for a sender waiting on a full channel).
    std::condition_variable changed;
    // Guarded by mutex.
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
    // The queue's length, written under the mutex whenever it changes and read without it, so
    // that an owner looking at an empty channel on every turn of its loop takes no lock.
    std::atomic<std::size_t> queued = 0;

    bool full() const { return capacity && queue.size() >= *capacity; }
    void note_length() { queued.store(queue.size(), std::memory_order_release); }
};

}

template<typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }
    Sender(Sender const& other)
        : m_state(other.m_state)
    {
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender const&) = delete;
    Sender& operator=(Sender&& other) noexcept
    {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Queues the value unless the channel is full or its receiver is gone. Never waits.
    [[nodiscard]] TrySend try_send(T value)
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->receiver_alive)
                return TrySend::Closed;
            if (m_state->full())
                return TrySend::Full;
            m_state->queue.push_back(std::move(value));
            m_state->note_length();
        }
        m_state->changed.notify_all();
        return TrySend::Sent;
    }

    // Queues the value, waiting while a bounded channel is full. Dropping the value when the
    // receiver is gone is often the right thing (nobody is left to care), so the answer may be
    // ignored.
    Send send(T value)
    {
        {
            std::unique_lock lock(m_state->mutex);
            m_state->changed.wait(lock, [&] { return !m_state->receiver_alive || !m_state->full(); });
            if (!m_state->receiver_alive)
                return Send::Closed;
            m_state->queue.push_back(std::move(value));
            m_state->note_length();
        }
        m_state->changed.notify_all();
        return Send::Sent;
    }

private:
    void release()
    {
        if (!m_state)
            return;
        {
            std::lock_guard lock(m_state->mutex);
            --m_state->senders;
        }
        m_state->changed.notify_all();
        m_state.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template<typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state)
        : m_state(std::move(state))
    {
    }
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept
    {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Receiver() { release(); }

    // The next value without waiting; empty while senders remain, closed once all are gone and
    // nothing is left.
    std::variant<T, ChannelEmpty, ChannelClosed> try_receive()
    {
        std::optional<T> value;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->queue.empty() && m_state->senders == 0)
                return ChannelClosed {};
            if (m_state->queue.empty())
                return ChannelEmpty {};
            value = take();
        }
        m_state->changed.notify_all();
        return std::move(*value);
    }

    // Every value queued now, in arrival order. Never waits.
    std::vector<T> drain()
    {
        std::vector<T> values;
        // A value queued as this looks is found by the next drain.
        if (m_state->queued.load(std::memory_order_acquire) == 0)
            return values;
        {
            std::lock_guard lock(m_state->mutex);
            values.reserve(m_state->queue.size());
            for (auto& value : m_state->queue)
                values.push_back(std::move(value));
            m_state->queue.clear();
            m_state->note_length();
        }
        m_state->changed.notify_all();
        return values;
    }

    // The next value, waiting for one; nothing once every sender is gone and nothing is left.
    std::optional<T> receive()
    {
        std::optional<T> value;
        {
            std::unique_lock lock(m_state->mutex);
            m_state->changed.wait(lock, [&] { return !m_state->queue.empty() || m_state->senders == 0; });
            if (m_state->queue.empty())
                return std::nullopt;
            value = take();
        }
        m_state->changed.notify_all();
        return value;
    }

private:
    // Caller holds the lock and has seen a value.
    T take()
    {
        T value = std::move(m_state->queue.front());
        m_state->queue.pop_front();
        m_state->note_length();
        return value;
    }

    void release()
    {
        if (!m_state)
            return;
        // Nobody will read them: values that co-own resources let go of them now, outside the
        // lock, since a value may hold an end of this very channel.
        std::deque<T> unread;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->receiver_alive = false;
            unread.swap(m_state->queue);
            m_state->note_length();
        }
        m_state->changed.notify_all();
        m_state.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

// Both ends of a channel, as the functions below make them.
template<typename T>
using Channel = std::pair<Sender<T>, Receiver<T>>;

// A channel that never makes its sender wait.
template<typename T>
Channel<T> unbounded_channel()
{
    auto state = std::make_shared<detail::ChannelState<T>>(std::nullopt);
    return { Sender<T>(state), Receiver<T>(state) };
}

// A channel holding at most `capacity` values (at least one).
template<typename T>
Channel<T> bounded_channel(std::size_t capacity)
{
    auto state = std::make_shared<detail::ChannelState<T>>(std::max<std::size_t>(capacity, 1));
    return { Sender<T>(state), Receiver<T>(state) };
}

}
