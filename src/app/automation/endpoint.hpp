#pragma once

#include "platform/error.hpp"
#include "platform/file_io.hpp"

#include <chrono>
#include <filesystem>
#include <sys/types.h>

// Socket steps both ends of the capture socket share.
namespace velmox::automation::endpoint {

// A close-on-exec Unix-domain stream socket, non-blocking when asked. Fails with the
// system error.
enum class Blocking { Yes, No };
Result<platform::UniqueFd> stream_socket(Blocking blocking);

// bind(2) or connect(2) to the path. Fail with "path must be shorter than SUN_LEN" when it
// does not fit a socket address (107 bytes on Linux), else with the system error.
Result<> bind_to(int socket, std::filesystem::path const& path);
Result<> connect_to(int socket, std::filesystem::path const& path);

// Whether the connected peer runs as this process's effective user. Fails with "could not
// verify capture peer" and the system error, or "capture peer must be the same local user".
Result<> check_peer_is_this_user(int socket);

// Receive and send time-outs, each to the microsecond; the system error on failure.
Result<> set_timeouts(int socket, std::chrono::microseconds receive, std::chrono::microseconds send);

}
