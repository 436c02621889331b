/*
 * Puts the separator before each argument but the first, so no comma trails and an empty list
 * reads "[]".
 */
#include "app/application/argument_list.hpp"

#include "core/text/unicode.hpp"

namespace velmox::application {

std::string format_argument_list(std::vector<std::string> const& arguments)
{
    std::string out = "[";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += velmox_core::text::quoted(arguments[i]);
    }
    out += ']';
    return out;
}

}
