/*
 * Pushes the library, the search index status and the updater state to the page as named native
 * events with JSON arguments. Each sender builds its JSON first and ends in emit_native_event,
 * which wraps name and arguments in a script for the web view to evaluate. No state is kept
 * between calls, so send_library loads the preferences afresh each time.
 */
#include "editor/session/responses.hpp"

#include "core/config/preferences.hpp"
#include "core/library/library.hpp"
#include "core/update/update.hpp"
#include "editor/bridge/event_script.hpp"
#include "editor/json/json.hpp"
#include "editor/json/page_records.hpp"
#include "editor/session/bootstrap/bootstrap.hpp"
#include "editor/session/media/arguments.hpp"
#include "platform/log.hpp"

namespace velmox_editor::session::responses {

static constexpr char const* log_target = "velmox_editor::session::responses";

void emit_native_event(WebViewPort& web_view, std::string_view name, std::string_view arguments)
{
    web_view.evaluate_script(bridge::native_event_script(name, arguments));
}

void notify(WebViewPort& web_view, std::string_view text)
{
    emit_native_event(web_view, "saved", media::EventArguments().string(text).take());
}

velmox::Result<> send_library(WebViewPort& web_view, velmox_core::library::Library& library, bool development)
{
    auto const preferences = TRY(velmox_core::config::Preferences::load());
    auto const page = development ? bootstrap::PageSource::DevelopmentServer : bootstrap::PageSource::BuiltIn;
    auto entries = TRY(bootstrap::library_json(library, page, preferences));
    // Read the count before the next line moves the entries into the JSON value; after that the
    // size says nothing.
    velmox::log::debug(log_target, "sending the capture library ({} entries)", entries.size());
    emit_native_event(web_view, "library", json::value_to_string(json::Value(std::move(entries))));
    return {};
}

void send_search_index_status(WebViewPort& web_view, velmox_core::library::Library& library)
{
    auto status = library.search_index_status();
    // The function returns nothing, so a failure ends here: the log and the page both get the full
    // error text, and no event with a half-filled record is sent.
    if (!status) {
        velmox::log::error(log_target, "could not read local search index status: {}", status.error().full());
        notify(web_view, fmt::format("Could not read local search status: {}", status.error().full()));
        return;
    }
    // The two lists are moved out of `status`, which must not be read for them afterwards.
    auto const record = json::search_index_status_to_value(protocol::SearchIndexStatus {
        .indexed = status->indexed,
        .pending = status->pending,
        .applications = std::move(status->applications),
        .tags = std::move(status->tags),
    });
    emit_native_event(web_view, "searchIndexStatus", json::value_to_string(record));
}

void send_update_state(WebViewPort& web_view, velmox_core::update::UpdateState const& state)
{
    std::string record;
    json::write_update_state(record, state);
    emit_native_event(web_view, "updateState", record);
}

}
