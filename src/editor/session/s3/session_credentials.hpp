#pragma once

#include "editor/session/s3/config.hpp"
#include "platform/error.hpp"

#include <chrono>

// The credentials of one editor session: those loaded with the AWS settings, made again
// before a request when temporary ones are close to expiring, or when making them failed
// and a later request may find the cause gone (the user signed in again meanwhile). One
// thread, the S3 worker's.
namespace velmox_editor::session::s3 {

struct CredentialTiming {
    // Temporary credentials with less than this left are made again before a request.
    std::chrono::seconds refresh_margin { 300 };
    // What expirations and cached tokens are judged by.
    WallClock now = system_clock();
};

class SessionCredentials {
public:
    SessionCredentials(velmox::Result<AwsCredentials> loaded, CredentialSourcePtr source, CredentialTiming timing);

    // The credentials for a request queued at `queued`. They are made at most once for all
    // the requests that were waiting at that moment: a request queued before the last attempt
    // ended takes its outcome, a failure included, rather than asking again. When making them
    // again fails while the old ones have not expired yet, the old ones serve.
    velmox::Result<AwsCredentials> for_request(std::chrono::steady_clock::time_point queued);

private:
    bool needs_renewal() const;

    velmox::Result<AwsCredentials> m_current;
    CredentialSourcePtr m_source;
    CredentialTiming m_timing;
    std::chrono::steady_clock::time_point m_made_at;
};

}
