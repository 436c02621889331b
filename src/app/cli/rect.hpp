#pragma once

#include "core/display.hpp"
#include "platform/error.hpp"

#include <string_view>

namespace velmox::cli {

// Reads "x,y,w,h" in global points; white space around each number is ignored and
// negative origins are valid. Fails with "rect components must be numbers" (the number
// parser's complaint as cause), "expected x,y,w,h — got N value(s)", or
// "rect width and height must be positive (got W×H)".
Result<velmox_core::display::Rect> parse_rect(std::string_view text);

}
