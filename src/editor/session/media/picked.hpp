#pragma once

#include "editor/session/ports.hpp"
#include "editor/session/queues.hpp"

// What the emoji chooser gave, on its way to the page. Main thread.
namespace velmox_editor::session::media {

// `picked` [index, {"kind":"emoji","text":…}].
void send_picked(WebViewPort& web_view, Picked::Emoji const& emoji);

// Sends every result queued since the last turn in order, and gives the keyboard back to
// the page when there was any, also for a chooser left without a result.
void send_picked_results(PickedQueue& picked, WebViewPort& web_view);

}
