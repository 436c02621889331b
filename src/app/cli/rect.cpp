/*
 * Turns comma-separated text into a display Rect. The loop cuts off one piece at a time, trims it
 * and hands it to parse_float, so a bad component is reported before a wrong count: "1,2,x" fails
 * on x, not on having three values.
 */
#include "app/cli/rect.hpp"

#include "app/cli/number.hpp"

#include <cmath>
#include <fmt/core.h>
#include <vector>

namespace velmox::cli {

static std::string_view trim(std::string_view text)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

Result<velmox_core::display::Rect> parse_rect(std::string_view text)
{
    std::vector<double> numbers;
    while (true) {
        auto comma = text.find(',');
        // With no comma left, comma is npos and substr takes the whole remainder, so the last
        // piece needs no case of its own.
        auto piece = trim(text.substr(0, comma));
        auto number = parse_float(piece);
        if (!number)
            return fail("rect components must be numbers", std::move(number).error());
        // The capture and recording code works with finite numbers only.
        if (!std::isfinite(*number))
            return fail("rect components must be finite numbers");
        numbers.push_back(*number);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    if (numbers.size() != 4)
        return fail(fmt::format("expected x,y,w,h — got {} value(s)", numbers.size()));
    // Indexing is sound only after the count check. Zero is refused as well as negative sizes.
    if (numbers[2] <= 0 || numbers[3] <= 0) {
        return fail(fmt::format("rect width and height must be positive (got {}×{})",
            shortest_decimal(numbers[2]), shortest_decimal(numbers[3])));
    }
    return velmox_core::display::Rect { numbers[0], numbers[1], numbers[2], numbers[3] };
}

}
