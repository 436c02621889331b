#pragma once

#include <cstddef>
#include <functional>

// Work over the rows of a large image in bands on a few threads. A full screen is read from
// memory another process (the X server) or another pass has just written, and on a virtual
// machine one thread waits on it several times longer than a few do. Any thread.
namespace velmox::platform {

// Calls `rows_between(begin, end)` over consecutive bands covering rows [0, rows): one band
// per MiB of `bytes`, on up to four threads, the caller's among them; all have returned when
// this returns. A band that gets no thread runs on the caller's.
void in_row_bands(int rows, std::size_t bytes, std::function<void(int begin, int end)> const& rows_between);

}
