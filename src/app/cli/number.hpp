#pragma once

#include "platform/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

// The number syntax of the command line: plain decimal, an optional sign, no hex, no
// surrounding white space.
namespace velmox::cli {

// A decimal floating-point number ("1", "-2.5", ".5", "1e3", "inf", "NaN"). Fails with
// "cannot parse float from empty string" or "invalid float literal".
Result<double> parse_float(std::string_view text);

// A decimal integer from 0 to 4294967295, optionally with "+". Fails with
// "cannot parse integer from empty string", "invalid digit found in string" or
// "number too large to fit in target type".
Result<std::uint32_t> parse_u32(std::string_view text);

// The shortest decimal form that reads back as the same value, never with an exponent:
// 0, -5, 0.25, 100000000000000000000.
std::string shortest_decimal(double value);

}
