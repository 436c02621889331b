/*
 * Holds one current result, credentials or the failure to make them, and decides for each request
 * whether to serve or replace it. The queue time is tested first, then the need for renewal, and
 * only then is the source asked.
 */
#include "editor/session/s3/session_credentials.hpp"

#include "platform/log.hpp"

namespace velmox_editor::session::s3 {

static constexpr char const* log_target = "velmox_editor::session::s3";

SessionCredentials::SessionCredentials(velmox::Result<AwsCredentials> loaded, CredentialSourcePtr source, CredentialTiming timing)
    : m_current(std::move(loaded))
    , m_source(std::move(source))
    , m_timing(std::move(timing))
    , m_made_at(std::chrono::steady_clock::now())
{
    // The reason stays in the log: the user's message is the general one.
    if (!m_current)
        velmox::log::warn(log_target, "{}", m_current.error().full());
}

// Without a source even a failure stands. With the default margin of 300 seconds, credentials with
// 299 seconds left are due and those with exactly 300 are not.
bool SessionCredentials::needs_renewal() const
{
    if (!m_source)
        return false;
    if (!m_current)
        return true;
    return m_current->expiration && *m_current->expiration - m_timing.now() < m_timing.refresh_margin;
}

velmox::Result<AwsCredentials> SessionCredentials::for_request(std::chrono::steady_clock::time_point queued)
{
    // If an attempt ran from second 10 to second 15, a request queued at 12 takes its outcome,
    // while one queued at 15 may start another.
    if (queued < m_made_at || !needs_renewal())
        return m_current;
    auto made = make_credentials(*m_source, m_timing.now);
    // Set after the attempt, failed or not, so that requests queued while it ran count as waiting.
    m_made_at = std::chrono::steady_clock::now();
    if (made) {
        velmox::log::info(log_target, "made new temporary AWS credentials");
        m_current = std::move(*made);
        return m_current;
    }
    auto failure = velmox::fail("could not load AWS credentials", std::move(made.error()));
    velmox::log::warn(log_target, "{}", failure.error().full());
    // The old result stays in place, so a request queued after this attempt finds renewal still
    // due and tries again.
    if (m_current && m_current->expiration && *m_current->expiration > m_timing.now())
        return m_current;
    m_current = std::move(failure);
    return m_current;
}

}
