#pragma once

#include <string>
#include <vector>

namespace velmox::application {

// The arguments as a list for the start line and the doctor report: in square brackets,
// separated by ", ", each in double quotation marks with the escapes of a string literal
// (\", \\, \n, \r, \t, other controls as \u{hex}). Bytes that are not UTF-8 read as U+FFFD.
std::string format_argument_list(std::vector<std::string> const& arguments);

}
