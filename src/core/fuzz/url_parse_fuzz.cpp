// libFuzzer target for the web address parser that reads the cloud settings and the sign-in
// callback: any text either fails with a message or gives an address whose parts keep the
// parser's own promises (a lower-case scheme, a default port elided, a special scheme's path
// rooted).

#include "core/config/url.hpp"
#include "core/fuzz/check.hpp"

#include <cstdint>
#include <string_view>

using namespace velmox_core::config;
using velmox_fuzz::check;
using velmox_fuzz::text;

static bool is_special(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto const url = parse_url(text(data, size));
    if (!url) {
        check(!url.error().message.empty());
        return 0;
    }
    check(!url->scheme.empty());
    for (char c : url->scheme)
        check(!(c >= 'A' && c <= 'Z'));
    if (url->port)
        check(url->port != default_port(url->scheme));
    if (is_special(url->scheme))
        check(url->path.starts_with("/"));
    (void)percent_decode(url->path);
    return 0;
}
