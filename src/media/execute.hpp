#pragma once

#include "media/cancellation.hpp"
#include "media/operations.hpp"

#include <cstdint>
#include <span>

namespace velmox_media {

// The body of `velmox_media_execute`, with the operation table as a parameter so the
// entry's status and response handling can be exercised with operations of a test's own.
std::int32_t execute(char const* request, Cancellation const& cancellation, char* out, std::intptr_t capacity, std::span<Operation const> table);

}
