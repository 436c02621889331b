#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmox::cli {

// The process-serial-number argument that a desktop launch adds: "-psn_" and whatever follows.
bool is_psn_argument(std::string_view argument);

// The arguments (program name first, always kept) without their process-serial-number
// arguments, order kept.
std::vector<std::string> strip_psn_arguments(std::vector<std::string> arguments);

}
