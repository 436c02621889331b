#pragma once

#include <cstddef>
#include <functional>

// Work spread over threads for large buffers: a full screen's pixels, its PNG rows, its
// compressed pieces. Any thread.
namespace velmox::platform {

// The processors this machine has, at least one.
std::size_t processor_count();

// Runs `work` on the calling thread and on up to `threads - 1` helpers at once, and returns
// once every run has. Each run takes its share from state they hold in common until none is
// left. A helper the system cannot start is left out: the work just takes longer.
void run_in_parallel(std::size_t threads, std::function<void()> const& work);

// Calls `rows_between(begin, end)` over consecutive bands covering rows [0, rows): one band
// per MiB of `bytes`, on up to four threads. A full screen is read from memory another
// process (the X server) or another pass has just written, and on a virtual machine one
// thread waits on it several times longer than a few do.
void in_row_bands(int rows, std::size_t bytes, std::function<void(int begin, int end)> const& rows_between);

// Calls `each(i)` for every i in [0, count), in batches of `batch` consecutive indices that up
// to four threads take in turn; a count under two batches stays on the calling thread. For
// long lists of small, independent steps that each write only their own place.
void in_batches(std::size_t count, std::size_t batch, std::function<void(std::size_t i)> const& each);

}
