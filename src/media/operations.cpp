#include "media/operations.hpp"

#include <initializer_list>

namespace velmox_media {

std::span<Operation const> operations()
{
    // One line per operation, for example `operation<request::Inspect, inspect>(),`.
    static constexpr std::initializer_list<Operation> built = {};
    return { built.begin(), built.end() };
}

}
