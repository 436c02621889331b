/*
 * Stands in for the web view port in tests and records what it is asked to do. A script passes
 * through sent_event, which cuts the JSON envelope out of the text and splits it into type and
 * arguments; the result joins a list that tests read whole or filter by event type. Focus, zoom
 * and picker calls are only noted down.
 */
#pragma once

#include "core/tests/library_test_support.hpp"
#include "editor/json/json.hpp"
#include "editor/session/ports.hpp"

#include <cstdint>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmox_editor::session::test {

struct Sent {
    std::string type;
    std::string args; // the argument list as JSON

    bool operator==(Sent const&) const = default;
};

// The event a script of bridge::native_event_script hands to the page; none for any other script.
inline std::optional<Sent> sent_event(std::string_view script)
{
    // The first "detail: " and the last closing text bound the envelope, so the same text inside
    // the JSON does not cut it short. The 8 added below steps over the characters of "detail: ".
    auto const start = script.find("detail: ");
    auto const end = script.rfind(" }));");
    if (start == std::string_view::npos || end == std::string_view::npos || end < start)
        return std::nullopt;
    auto const envelope = velmox_core::library::test::value_or_throw(json::parse_value(script.substr(start + 8, end - start - 8)));
    auto const& members = *envelope.as_object();
    return Sent { *members.find("type")->as_string(), json::value_to_string(*members.find("args")) };
}

// Keeps every event the page was sent, decoded from the script.
class RecordingWebView final : public WebViewPort {
public:
    bool is_loading() const override { return false; }
    void evaluate_script(std::string_view script) override
    {
        auto event = sent_event(script);
        // A script that carries no event fails the test, and the assertion returns before the
        // empty optional is dereferenced.
        ASSERT_TRUE(event) << script;
        sent.push_back(std::move(*event));
    }
    void focus() override { ++focused; }
    void set_zoom(double zoom) override { zooms.push_back(zoom); }
    bool open_picker(std::uint64_t index, double x, double y, double width, double height) override
    {
        pickers.push_back(fmt::format("{} {} {} {} {}", index, x, y, width, height));
        return picker_opens;
    }

    std::vector<Sent> of(std::string_view type) const
    {
        std::vector<Sent> found;
        for (auto const& event : sent)
            if (event.type == type)
                found.push_back(event);
        return found;
    }

    // The argument lists of every event of the type, in order.
    std::vector<std::string> args_of(std::string_view type) const
    {
        std::vector<std::string> found;
        for (auto const& event : sent)
            if (event.type == type)
                found.push_back(event.args);
        return found;
    }

    std::vector<Sent> sent;
    int focused = 0;
    std::vector<double> zooms;
    std::vector<std::string> pickers;
    // What open_picker returns; the call is recorded either way.
    bool picker_opens = true;
};

}
