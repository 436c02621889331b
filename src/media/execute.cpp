#include "media/execute.hpp"

#include "media/entry.hpp"
#include "platform/error.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <fmt/format.h>

namespace velmox_media {

static MediaResult<Response> carry_out(char const* text, Cancellation const& cancellation, std::span<Operation const> table)
{
    // The request's length is measured, not limited: the caller promises a NUL.
    auto request = TRY(decode_request(std::string_view(text, std::strlen(text))));
    auto operation = std::ranges::find(table, route(request), &Operation::route);
    if (operation == table.end())
        return fail(errors::unknown_operation);
    return operation->run(request, cancellation);
}

// Nothing may unwind into the C caller: a C++ exception becomes a failure response.
static MediaResult<Response> carry_out_guarded(char const* text, Cancellation const& cancellation, std::span<Operation const> table)
{
    try {
        return carry_out(text, cancellation, table);
    } catch (std::exception const& exception) {
        return std::unexpected(platform_error(fmt::format("native media failed: {}", exception.what())));
    } catch (...) {
        return std::unexpected(platform_error("native media failed"));
    }
}

std::int32_t execute(char const* request, Cancellation const& cancellation, char* out, std::intptr_t capacity, std::span<Operation const> table)
{
    if (!request) {
        copy_response(encode_error("native media request was null"), out, capacity);
        return 1;
    }
    auto response = carry_out_guarded(request, cancellation, table);
    if (!response) {
        // On the error path only the status matters when the text does not fit.
        copy_response(encode_error(response.error().message), out, capacity);
        return status_for(response.error());
    }
    return copy_response(encode_response(*response), out, capacity) ? 0 : 13;
}

}

int32_t velmox_media_execute(char const* request, void* context, bool (*is_cancelled)(void*), char* out, intptr_t capacity)
{
    return velmox_media::execute(request, velmox_media::Cancellation(context, is_cancelled), out, capacity, velmox_media::operations());
}
