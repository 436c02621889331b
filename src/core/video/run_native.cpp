/*
 * Carries one request to the engine and turns the answer into a result. run_native serialises the
 * request and calls the engine, which can poll the flag through is_cancelled, then reads the text
 * left in the response buffer and weighs it together with the status.
 */
#include "core/text/unicode.hpp"
#include "core/video/native.hpp"

#include <cstring>
#include <fmt/format.h>
#include <vector>

namespace velmox_core::video {

// Responses are one short object; a longer one is reported as unreadable, never cut.
static constexpr std::size_t response_capacity = 65536;

bool is_cancelled(void* context)
{
    if (!context)
        return false;
    return static_cast<std::atomic<bool> const*>(context)->load(std::memory_order_acquire);
}

velmox::Result<NativeResponse> run_native(Engine engine, NativeRequest const& request, CancelFlag const& flag)
{
    // The flag pointer must not be null, as it is dereferenced without a check.
    if (flag->load(std::memory_order_acquire))
        return velmox::fail("export cancelled");

    std::string text;
    text.reserve(128);
    TRY_CONTEXT(write_request(text, request), "could not serialize media request");
    if (text.find('\0') != std::string::npos)
        return velmox::fail("media request contains an embedded null byte");

    std::vector<char> buffer(response_capacity, '\0');
    // c_str() supplies the terminating NUL the engine reads up to.
    auto status = engine(text.c_str(), flag.get(), is_cancelled, buffer.data(), static_cast<std::intptr_t>(buffer.size()));

    // Without a NUL the whole buffer counts as the answer.
    auto const* end = static_cast<char const*>(std::memchr(buffer.data(), '\0', buffer.size()));
    std::string_view answer(buffer.data(), end ? std::size_t(end - buffer.data()) : buffer.size());
    if (text::to_utf8_lossy(answer) != answer)
        return velmox::fail("native media response was not UTF-8");

    // Parsed before the status is looked at, so an unreadable answer is reported with both.
    auto response = read_response(answer);
    if (!response)
        return velmox::fail(fmt::format("native media returned an invalid response (status {}): {}", status, answer), std::move(response).error());
    if (status != 0) {
        if (response->error)
            return velmox::fail(*response->error);
        return velmox::fail(fmt::format("Apple media export failed with status {}", status));
    }
    // An error text means failure even when the status is 0.
    if (response->error)
        return velmox::fail(*response->error);
    return std::move(*response);
}

}
