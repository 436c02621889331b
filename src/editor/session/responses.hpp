#pragma once

#include "editor/session/ports.hpp"
#include "platform/error.hpp"

#include <string>
#include <string_view>

namespace velmox_core::library {
class Library;
}
namespace velmox_core::update {
struct UpdateState;
}

// How the session answers the page about the library and the updater. Main thread.
namespace velmox_editor::session::responses {

// Hands one native event with its argument text (", "-separated JSON values) to the page.
void emit_native_event(WebViewPort& web_view, std::string_view name, std::string_view arguments);
// A status line: the `saved` event with the text, shown for confirmations and errors alike.
void notify(WebViewPort& web_view, std::string_view text);

// `library` with every entry as the page sees it. Fails, sending nothing, when the
// preferences or an entry cannot be read; the caller decides how often that is worth a log.
velmox::Result<> send_library(WebViewPort& web_view, velmox_core::library::Library& library, bool development);

// `searchIndexStatus`; a status that cannot be read is logged and shown as a status line.
void send_search_index_status(WebViewPort& web_view, velmox_core::library::Library& library);

void send_update_state(WebViewPort& web_view, velmox_core::update::UpdateState const& state);

}
