#pragma once

#include "platform/error.hpp"

#include <functional>
#include <memory>
#include <string>
#include <thread>

// Worker threads started by name. A worker that the caller joins is a std::jthread it owns; a
// detached one must co-own (through shared ownership) everything it touches, since nothing
// waits for it, and once one has started the process ends through end_process.
namespace velmox_core::worker {

struct ThreadName {
    // What logs call the thread ("velmox-thumbnail-0").
    std::string name;
    // What debuggers and `top -H` show: the kernel keeps 15 bytes ("vx-thumb-0").
    std::string kernel_name;
};

// Starts `body` on a thread that the returned handle joins. Fails with "could not start {name}"
// and the system's cause. Any thread.
velmox::Result<std::jthread> start_thread(ThreadName name, std::move_only_function<void()> body);

// Starts `body` on a thread that nobody joins. Fails as start_thread does. Any thread.
velmox::Result<> start_detached(ThreadName name, std::move_only_function<void()> body);

// Whether start_detached has started a thread in this process.
bool detached_worker_started();

// Holds end_process back until the returned token is dropped: for detached work that must not
// be cut off halfway, such as files being copied into a folder the user will open. Take it
// before starting the thread, so the process cannot end in between. Any thread.
std::shared_ptr<void> hold_process_end();

// Ends the process with `status`, first waiting for every hold_process_end token. Once a
// detached worker has started, static destructors must not run under its feet (it may be inside
// libvips or Tesseract), so the log and the standard streams are flushed and the process leaves
// with std::_Exit; otherwise it exits normally. Main thread, in place of returning from main.
[[noreturn]] void end_process(int status);

}
