#include "support/loopback_client.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmox::test {

LoopbackClient::LoopbackClient(std::uint16_t port, std::optional<std::string> const& request)
    : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    // The limit applies to each recv, so a server that keeps sending can hold answer() for longer
    // in total.
    timeval limit { 10, 0 };
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (!request)
        return;
    // MSG_NOSIGNAL turns a closed peer into a failed expectation instead of a SIGPIPE that ends
    // the process.
    EXPECT_EQ(::send(m_fd, request->data(), request->size(), MSG_NOSIGNAL), static_cast<ssize_t>(request->size()));
    ::shutdown(m_fd, SHUT_WR);
}

LoopbackClient::~LoopbackClient()
{
    ::close(m_fd);
}

std::string LoopbackClient::answer()
{
    std::string text;
    char buffer[4096];
    // Stops at 0 (the peer closed) and at -1 (timeout or error) alike, keeping what had arrived.
    for (ssize_t received; (received = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;)
        text.append(buffer, static_cast<std::size_t>(received));
    return text;
}

std::string get_request(std::string_view target)
{
    return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n", target);
}

std::string answer_summary(std::string const& answer)
{
    auto const head_end = answer.find("\r\n\r\n");
    auto const length_at = answer.find("\r\nContent-Length: ");
    if (!answer.starts_with("HTTP/1.1 ") || head_end == std::string::npos || length_at == std::string::npos) {
        EXPECT_EQ(answer, "") << "not an HTTP answer";
        return "";
    }
    // Skips the 9 characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives "200 OK".
    auto const status = answer.substr(9, answer.find("\r\n") - 9);
    auto const length_start = length_at + 18;
    auto const length = answer.substr(length_start, answer.find("\r\n", length_start) - length_start);
    EXPECT_EQ(std::to_string(answer.size() - head_end - 4), length) << answer;
    return fmt::format("{} {}", status, length);
}

}
