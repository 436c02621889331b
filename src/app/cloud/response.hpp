#pragma once

#include "app/cloud/errors.hpp"
#include "platform/error.hpp"
#include "platform/http/http_client.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace velmox_core::json {
class Value;
}

// Judging the service's answers. Pure computation; any thread.
namespace velmox::cloud {

// Fails with the operation's CloudHttpError unless the status is 200 to 299 (a 3xx that
// was not followed is a failure too).
Result<> check_status(platform::http::Response const& response, std::string_view operation);

// The answer's JSON value, once its status passed check_status: at most 10 MiB, nesting
// at most 128 deep, only white space after it. Fails with "cloud returned invalid JSON
// while trying to {operation}" over the reader's error. Members given twice are kept, so
// that records read from the value refuse them.
Result<velmox_core::json::Value> parse_json_response(platform::http::Response const& response, std::string_view operation);

// The same, read into a record by `read` (a function of the JSON value giving a Result);
// its failure is an invalid-JSON failure too.
template<typename Reader>
auto parse_json_response(platform::http::Response const& response, std::string_view operation, Reader&& read)
    -> decltype(read(std::declval<velmox_core::json::Value const&>()));

// What a failed answer says, for CloudHttpError: its body as text (invalid UTF-8 as
// U+FFFD; an unread body, longer than the limit, as empty) without control characters,
// at most 512 characters; "no error detail" when nothing is left.
std::string error_detail(platform::http::Response const& response);

// Drops U+0000 to U+001F and U+007F to U+009F and keeps the first `limit` characters of
// the rest. The text must be valid UTF-8.
std::string strip_control_characters(std::string_view text, std::size_t limit);

// "cloud returned invalid JSON while trying to {operation}" over the cause.
Error invalid_json(std::string_view operation, Error cause);

}

#include "core/json/value.hpp"

namespace velmox::cloud {

template<typename Reader>
auto parse_json_response(platform::http::Response const& response, std::string_view operation, Reader&& read)
    -> decltype(read(std::declval<velmox_core::json::Value const&>()))
{
    auto const value = TRY(parse_json_response(response, operation));
    auto record = read(value);
    if (!record)
        return std::unexpected(invalid_json(operation, std::move(record).error()));
    return record;
}

}
