#include "editor/tests/s3_local_service.hpp"

#include <arpa/inet.h>
#include <csignal>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velmox_editor::session::test {

static std::uint16_t free_port()
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

LocalS3::LocalS3()
{
    auto const made = velmox::test::run_process({ "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "1", "-keyout", (m_folder / "key.pem").string(), "-out",
        certificate().string() });
    if (made.status != 0) {
        m_failure = made.err;
        return;
    }
    m_port = free_port();
    std::filesystem::create_directories(m_folder / "data");
    auto const program = velmox::test::source_directory() / "tests" / "s3" / "node_modules" / "s3rver" / "bin" / "s3rver.js";
    // s3rver's continuation tokens are DES-encrypted, which OpenSSL 3 keeps in its legacy provider.
    m_service.emplace(velmox::test::BackgroundProcess::start({ "node", "--openssl-legacy-provider", program.string(), "-d",
        (m_folder / "data").string(), "-a", "127.0.0.1", "-p", std::to_string(m_port), "--key", (m_folder / "key.pem").string(), "--cert",
        certificate().string(), "--configure-bucket", "photos", "--configure-bucket", "archive" }));
    if (!m_service->wait_for_output("S3rver listening"))
        m_failure = m_service->finish(5).err;
}

LocalS3::~LocalS3()
{
    if (m_service)
        ::kill(-m_service->pid(), SIGTERM);
}

std::string LocalS3::url() const
{
    return fmt::format("https://127.0.0.1:{}", m_port);
}

void LocalS3::put(nlohmann::json const& objects) const
{
    auto const script = velmox::test::source_directory() / "tests" / "s3" / "put.js";
    auto const result = velmox::test::run_process({ "node", script.string(), std::to_string(m_port), "photos" },
        { .environment = { { "SSL_CERT_FILE", certificate().string() } }, .input = objects.dump(), .timeout_seconds = 240 });
    ASSERT_EQ(result.status, 0) << result.err;
}

s3::S3JobResult ask(s3::S3Worker& worker, s3::S3Request request)
{
    using namespace std::chrono_literals;
    EXPECT_TRUE(worker.request(std::move(request)));
    auto const deadline = std::chrono::steady_clock::now() + 240s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto replies = worker.drain();
        if (!replies.empty())
            return std::move(replies.front());
        std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no reply from the S3 worker";
    return { s3::S3JobResult::Import { 0, std::unexpected(std::string("no reply")) } };
}

}
