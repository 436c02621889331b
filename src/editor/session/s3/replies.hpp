#pragma once

#include "editor/session/ports.hpp"
#include "editor/session/s3/worker.hpp"

#include <optional>

namespace velmox_core::library {
class Library;
}

// The S3 worker's place in the session loop. Main thread.
namespace velmox_editor::session::s3 {

// The session's worker, or none (logged as "could not start S3 worker: {}") when it cannot
// be started; the session then runs without S3.
std::optional<S3Worker> start_session_worker();

// Hands every reply that has arrived to the page, importing downloaded images into the
// library. Nothing to do without a worker.
void send_replies(std::optional<S3Worker>& worker, WebViewPort& web_view, velmox_core::library::Library& library, bool development);

}
