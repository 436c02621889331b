#include "platform/http/http_client.hpp"

#include <fmt/core.h>

namespace velmox::platform::http {

// Apart from the client: addresses and bodies are built before, and without, the network.
std::string form_encode(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '*')
            out += static_cast<char>(c);
        else if (c == ' ')
            out += '+';
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

}
