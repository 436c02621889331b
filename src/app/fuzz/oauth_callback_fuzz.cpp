// libFuzzer target for the sign-in's loopback callback, which any local process or web page
// can send a request to: whatever arrives is either refused with a reason, or is a request for
// "/callback" whose query yields the authorization code only with the expected state.

#include "app/oauth/callback.hpp"
#include "core/fuzz/check.hpp"

#include <cstdint>
#include <string_view>

using velmox_fuzz::check;
using velmox_fuzz::text;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto const url = velmox::oauth::callback_url(text(data, size));
    if (!url) {
        check(!url.error().message.empty());
        return 0;
    }
    check(url->path == "/callback");
    auto const code = velmox::oauth::authorization_code(*url, "expected-state");
    if (code)
        check(velmox::oauth::query_parameter(*url, "state") == "expected-state");
    for (auto const* key : { "code", "state", "error", "error_description", "" })
        (void)velmox::oauth::query_parameter(*url, key);
    return 0;
}
