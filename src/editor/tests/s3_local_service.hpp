#pragma once

#include "editor/session/s3/worker.hpp"
#include "support/background.hpp"
#include "support/support.hpp"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

// A local S3 service for the tests (s3rver over TLS on a free loopback port), with the
// buckets "photos" and "archive". It takes the keys "S3RVER" / "S3RVER" and checks their
// signatures.
namespace velmox_editor::session::test {

class LocalS3 {
public:
    // Makes a certificate for 127.0.0.1 and starts the service; `ok()` says whether it runs,
    // `failure()` why not.
    LocalS3();
    ~LocalS3();
    LocalS3(LocalS3 const&) = delete;
    LocalS3& operator=(LocalS3 const&) = delete;

    bool ok() const { return m_failure.empty(); }
    std::string const& failure() const { return m_failure; }
    std::uint16_t port() const { return m_port; }
    std::string url() const;
    // The service's own certificate, for SSL_CERT_FILE.
    std::filesystem::path certificate() const { return m_folder / "cert.pem"; }
    std::filesystem::path const& folder() const { return m_folder.path(); }

    // Stores the objects ({key, body} or {key, file}) in the bucket "photos": the client under
    // test never writes. Fails the test when the service refuses.
    void put(nlohmann::json const& objects) const;

private:
    velmox::test::TempDir m_folder;
    std::uint16_t m_port = 0;
    std::optional<velmox::test::BackgroundProcess> m_service;
    std::string m_failure;
};

// The reply to one request, waiting for it as the session loop would.
s3::S3JobResult ask(s3::S3Worker& worker, s3::S3Request request);

}
