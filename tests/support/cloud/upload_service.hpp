#pragma once

#include "support/cloud/fake_cloud.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The fake cloud playing the upload-session endpoints and object storage.
namespace velmox::test {

// A part address in the fake's bucket, with a query as a presigned address has.
std::string part_url(std::string_view session, std::uint32_t number);

struct PlanPart {
    std::uint32_t number;
    std::uint64_t size;
    std::string url;
};

// A direct upload plan of the session with these parts.
std::string plan_answer(std::string_view session, std::vector<PlanPart> const& parts);

// One upload session: the allocation names it, the body is taken, each of parts 1 to 4
// in the bucket answers its quoted ETag ("\"etag-N\""), the completion is acknowledged and
// finalising publishes "https://velmox.app/s/{id}".
struct UploadSession {
    std::string id;
    std::string mode; // empty: the allocation leaves uploadMode out
    FakeResponse plan { 404, "no plan" };
    // "/v1/upload-sessions/{id}/body" by default; an id that needs percent-encoding
    // gives its encoded path here.
    std::optional<std::string> upload_url;
    int body_status = 200;
};

// Registers the session's handlers (replacing those of an earlier session).
void serve_upload_session(FakeCloud& fake, UploadSession const& session);
// Several sessions: the n-th allocation gets the n-th session (the last one after that),
// and each body is taken after the delay, so that overlapping uploads would show.
void serve_upload_sessions(FakeCloud& fake, std::vector<UploadSession> const& sessions, std::chrono::milliseconds body_delay = {});

// The fake's requests to that host, in order.
std::vector<FakeRequest> requests_to_host(FakeCloud const& fake, std::string_view host);

}
