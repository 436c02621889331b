/*
 * Threads start through one wrapper that names them and logs their start and end, and two
 * process-wide atomics decide how the process may end. Starting a detached thread sets a flag, and
 * each hold token raises a counter that falls when the token goes. end_process first sleeps until
 * the counter is zero, then lets the flag choose between a normal exit and an immediate one.
 */
#include "core/worker/thread.hpp"

#include "platform/log.hpp"
#include "platform/thread_name.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <system_error>

namespace velmox_core::worker {

static constexpr char const* log_target = "velmox_core::worker";

// Set once, never cleared: a detached thread may outlive every object of the program.
constinit static std::atomic<bool> detached_started { false };
// Tokens of hold_process_end not yet dropped.
constinit static std::atomic<int> process_end_holds { 0 };

static std::move_only_function<void()> named(ThreadName name, std::move_only_function<void()> body)
{
    // The lambda is mutable because calling `body` needs it non-const, and move-only because it
    // owns `body`.
    return [name = std::move(name), body = std::move(body)]() mutable {
        velmox::platform::name_this_thread(name.kernel_name.c_str());
        velmox::log::debug(log_target, "{} started", name.name);
        body();
        velmox::log::debug(log_target, "{} ended", name.name);
    };
}

velmox::Result<std::jthread> start_thread(ThreadName name, std::move_only_function<void()> body)
{
    // Copied first, because `name` is moved into the thread before the catch block needs the text.
    auto const label = name.name;
    try {
        return std::jthread(named(std::move(name), std::move(body)));
    } catch (std::system_error const& error) {
        return velmox::fail(fmt::format("could not start {}", label), velmox::Error { error.what(), {} });
    }
}

velmox::Result<> start_detached(ThreadName name, std::move_only_function<void()> body)
{
    auto const label = name.name;
    try {
        std::thread(named(std::move(name), std::move(body))).detach();
    } catch (std::system_error const& error) {
        return velmox::fail(fmt::format("could not start {}", label), velmox::Error { error.what(), {} });
    }
    detached_started.store(true);
    return {};
}

bool detached_worker_started()
{
    return detached_started.load();
}

std::shared_ptr<void> hold_process_end()
{
    process_end_holds.fetch_add(1);
    // The pointer is null, yet a shared_ptr built with a deleter still runs it when the last copy
    // goes. Copies of one token therefore count as one hold, and testing the token as a bool gives
    // false.
    return std::shared_ptr<void>(nullptr, [](void*) {
        process_end_holds.fetch_sub(1);
        process_end_holds.notify_all();
    });
}

void end_process(int status)
{
    // wait returns once the value differs from `holds`, which need not mean zero: going from 2 to
    // 1 logs again and waits on 1.
    for (auto holds = process_end_holds.load(); holds != 0; holds = process_end_holds.load()) {
        velmox::log::debug(log_target, "waiting for {} unfinished background task{} before exiting", holds, holds == 1 ? "" : "s");
        process_end_holds.wait(holds);
    }
    velmox::log::flush();
    if (!detached_started.load())
        std::exit(status);
    // std::_Exit need not flush anything. The C++ streams go first because they may pass their
    // text to the C buffers that fflush then empties.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}
