#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A browser's side of one HTTP connection to a listener on 127.0.0.1, for tests of local
// callback servers. Failures are reported as test failures.
namespace velmox::test {

class LoopbackClient {
public:
    // Connects; a listener's backlog holds the connection until the server takes it. With
    // a request, sends it and closes the sending side, as a browser's finished request;
    // without one, the connection stays idle.
    LoopbackClient(std::uint16_t port, std::optional<std::string> const& request);
    ~LoopbackClient();
    LoopbackClient(LoopbackClient const&) = delete;
    LoopbackClient& operator=(LoopbackClient const&) = delete;

    // Everything the server sent until it closed its end (at most 10 seconds).
    std::string answer();

private:
    int m_fd = -1;
};

// A request line "GET {target} HTTP/1.1" with a few headers, as a browser sends it.
std::string get_request(std::string_view target);

// The status and the announced length of an HTTP answer, "200 OK 241"; empty for no
// answer. Checks that the body has the announced length.
std::string answer_summary(std::string const& answer);

}
