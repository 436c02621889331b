#pragma once

#include "core/capture/pump.hpp"
#include "platform/error.hpp"

#include <chrono>
#include <fmt/core.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

// A channel that carries the one result of an asynchronous platform call from its
// completion handler (any thread) to the caller waiting for it on its own thread.
namespace velmox_core::capture {

namespace detail {
template<typename T>
struct CompletionState {
    std::mutex mutex;
    // Guarded by mutex.
    std::optional<velmox::Result<T>> result;
    bool sender_alive = true;
    bool receiver_alive = true;
};
}

// The handler's side. Sends exactly one result; dropping it unsent closes the channel.
template<typename T>
class CompletionSender {
public:
    explicit CompletionSender(std::shared_ptr<detail::CompletionState<T>> state)
        : m_state(std::move(state))
    {
    }
    CompletionSender(CompletionSender&&) noexcept = default;
    CompletionSender& operator=(CompletionSender&&) = delete;
    ~CompletionSender() { close(); }

    // A send after the first, or after the waiter gave up, is discarded.
    void send(velmox::Result<T> result)
    {
        if (!m_state)
            return;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->receiver_alive && !m_state->result)
                m_state->result.emplace(std::move(result));
        }
        close();
    }

private:
    void close()
    {
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        m_state->sender_alive = false;
        m_state.reset();
    }
    std::shared_ptr<detail::CompletionState<T>> m_state;
};

// The waiter's side.
template<typename T>
class CompletionReceiver {
public:
    explicit CompletionReceiver(std::shared_ptr<detail::CompletionState<T>> state)
        : m_state(std::move(state))
    {
    }
    CompletionReceiver(CompletionReceiver&&) noexcept = default;
    CompletionReceiver& operator=(CompletionReceiver&&) = delete;
    ~CompletionReceiver()
    {
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_alive = false;
    }

    // The result when one has arrived; taking it empties the channel.
    std::optional<velmox::Result<T>> try_take()
    {
        std::lock_guard lock(m_state->mutex);
        return std::exchange(m_state->result, std::nullopt);
    }
    // Whether the sender went away without leaving a result.
    bool closed()
    {
        std::lock_guard lock(m_state->mutex);
        return !m_state->sender_alive && !m_state->result;
    }

private:
    std::shared_ptr<detail::CompletionState<T>> m_state;
};

template<typename T>
std::pair<CompletionSender<T>, CompletionReceiver<T>> completion_channel()
{
    auto state = std::make_shared<detail::CompletionState<T>>();
    return { CompletionSender<T>(state), CompletionReceiver<T>(state) };
}

inline constexpr std::chrono::seconds completion_deadline { 10 };

// Waits for the handler's result while the calling thread's event loop turns in 5 ms slices.
// Fails with "<operation>: completion handler was dropped without producing a result" when
// the sender went away unsent, and "<operation>: timed out after <seconds>s" at the deadline
// (always completion_deadline; the parameter is for tests). A result sent later is discarded.
template<typename T>
velmox::Result<T> wait_for_completion(CompletionReceiver<T> receiver, std::string_view operation,
    std::chrono::nanoseconds deadline_after = completion_deadline)
{
    auto deadline = std::chrono::steady_clock::now() + deadline_after;
    while (true) {
        if (auto result = receiver.try_take())
            return std::move(*result);
        if (receiver.closed())
            return velmox::fail(fmt::format("{}: completion handler was dropped without producing a result", operation));
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return velmox::fail(fmt::format("{}: timed out after {}s", operation, std::chrono::duration<double>(deadline_after).count()));
        pump_slice_of(deadline - now);
    }
}

}
