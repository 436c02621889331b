/*
 * Registers FakeCloud handlers for an upload from allocation to finalising, either as one body or
 * as a plan with parts and a completion. The answers are fixed by the UploadSession at
 * registration, so later changes to it have no effect. The allocation counter is the only state
 * these handlers share; none of them checks the order of calls or what was sent.
 */
#include "support/cloud/upload_service.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace velmox::test {

std::string part_url(std::string_view session, std::uint32_t number)
{
    // The path has to match the part handlers in serve_session_endpoints, which exist for numbers
    // 1 to 4.
    return fmt::format("https://{}/bucket/{}/part-{}?X-Amz-Signature=abc", fake_bucket_host(), session, number);
}

std::string plan_answer(std::string_view session, std::vector<PlanPart> const& parts)
{
    std::string list;
    // The list is empty only before the first part, so two parts give "{...},{...}". The url goes
    // in without JSON escaping.
    for (auto const& part : parts)
        list += fmt::format(R"({}{{"partNumber":{},"sizeBytes":{},"url":"{}"}})", list.empty() ? "" : ",", part.number, part.size, part.url);
    return fmt::format(R"({{"uploadSessionId":"{}","uploadMode":"r2_multipart","partSizeBytes":5242880,"parts":[{}]}})", session, list);
}

static std::string allocation_answer(UploadSession const& session)
{
    auto const upload_url = session.upload_url.value_or("/v1/upload-sessions/" + session.id + "/body");
    // The fragment brings its own trailing comma, so the JSON stays valid when it is left out.
    auto const mode = session.mode.empty() ? std::string() : fmt::format(R"("uploadMode":"{}",)", session.mode);
    return fmt::format(R"({{"uploadSessionId":"{0}","exportId":"export-{0}","shareId":"share-{0}","uploadUrl":"{1}",{2})"
                       R"("uploadToken":"upload-token-{0}","shareToken":"share-token-{0}","filename":"shot.png","expiresAt":1900000000}})",
        session.id, upload_url, mode);
}

static void serve_session_endpoints(FakeCloud& fake, UploadSession const& session, std::chrono::milliseconds body_delay)
{
    auto const base = "/v1/upload-sessions/" + session.id;
    // Captures copies, because the handler runs long after the session reference may have ended.
    fake.on("PUT", base + "/body", [status = session.body_status, body_delay](FakeRequest const&) {
        std::this_thread::sleep_for(body_delay);
        return FakeResponse { status, status == 409 ? "already uploaded" : "" };
    });
    fake.on("GET", base + "/upload-plan", [plan = session.plan](FakeRequest const&) { return plan; });
    for (std::uint32_t number = 1; number <= 4; ++number) {
        fake.on("PUT", fmt::format("/bucket/{}/part-{}", session.id, number), [number](FakeRequest const&) {
            return FakeResponse { 200, "", std::nullopt, { { "ETag", fmt::format("\"etag-{}\"", number) } } };
        });
    }
    fake.on("POST", base + "/complete-multipart", [](FakeRequest const&) { return FakeResponse { 200, R"({"status":"completed"})" }; });
    fake.on("POST", base + "/finalize", [id = session.id](FakeRequest const&) { return FakeResponse { 200, fmt::format(R"({{"url":"https://velmox.app/s/{}"}})", id) }; });
}

void serve_upload_session(FakeCloud& fake, UploadSession const& session)
{
    serve_upload_sessions(fake, { session });
}

void serve_upload_sessions(FakeCloud& fake, std::vector<UploadSession> const& sessions, std::chrono::milliseconds body_delay)
{
    std::vector<std::string> answers;
    for (auto const& session : sessions) {
        answers.push_back(allocation_answer(session));
        serve_session_endpoints(fake, session, body_delay);
    }
    // std::function needs a copyable handler and an atomic is not copyable; through the pointer,
    // copies share one count. It is atomic because handlers run on the server's threads.
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    fake.on("POST", "/v1/upload-sessions", [answers, next](FakeRequest const&) {
        // With two sessions the counter gives 0, 1, 2 and the index 0, 1, 1. There must be at
        // least one session, as size() - 1 wraps around for none.
        auto const index = std::min(next->fetch_add(1), answers.size() - 1);
        return FakeResponse { 200, answers[index] };
    });
}

std::vector<FakeRequest> requests_to_host(FakeCloud const& fake, std::string_view host)
{
    std::vector<FakeRequest> found;
    // requests() returns its own vector, so moving out of it leaves the fake's record intact.
    for (auto& request : fake.requests()) {
        if (request.host == host)
            found.push_back(std::move(request));
    }
    return found;
}

}
