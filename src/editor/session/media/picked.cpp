/*
 * Turns queued emoji choices into `picked` events and then hands the keyboard focus back to the
 * page.
 */
#include "editor/session/media/picked.hpp"

#include "editor/session/media/arguments.hpp"
#include "editor/session/responses.hpp"

#include <fmt/format.h>

namespace velmox_editor::session::media {

void send_picked(WebViewPort& web_view, Picked::Emoji const& emoji)
{
    // Doubled braces print as single ones, and EventArguments supplies the text already quoted and
    // escaped.
    auto const value = fmt::format(R"({{"kind":"emoji","text":{}}})", EventArguments().string(emoji.text).take());
    responses::emit_native_event(web_view, "picked", EventArguments().number(emoji.index).json(value).take());
}

void send_picked_results(PickedQueue& picked, WebViewPort& web_view)
{
    auto const taken = picked.take();
    for (auto const& entry : taken) {
        if (auto const* emoji = std::get_if<Picked::Emoji>(&entry.value))
            send_picked(web_view, *emoji);
    }
    // Tests what was taken and not what was sent, since an entry without an emoji sends no event.
    if (!taken.empty())
        web_view.focus();
}

}
