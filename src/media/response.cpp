/*
 * Turns an operation's outcome into the JSON text the caller reads, then copies it with its
 * terminator into the caller's buffer; a response that JSON cannot carry exactly is replaced by
 * one fixed error text.
 */
#include "media/response.hpp"

#include "core/json/write.hpp"
#include "core/text/unicode.hpp"

#include <cmath>
#include <cstring>

namespace velmox_media {

namespace json = velmox_core::json;

std::string encode_response(Response const& response)
{
    if (response.duration && !std::isfinite(*response.duration))
        return std::string(unencodable_response);
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    if (response.path) {
        auto const& path = response.path->native();
        // The lossy conversion alters the path only where it is not valid UTF-8, so any difference
        // means the caller could not find the file by the encoded name.
        if (velmox_core::text::to_utf8_lossy(path) != path)
            return std::string(unencodable_response);
        writer.member("path", path);
    }
    if (response.duration)
        writer.member("duration", *response.duration);
    if (response.has_audio)
        writer.member("has_audio", *response.has_audio);
    writer.end_object();
    return text;
}

std::string encode_error(std::string_view message)
{
    std::string text;
    json::Writer writer(text);
    writer.begin_object();
    // Library texts are not always UTF-8; the caller must be able to read the answer.
    writer.member("error", velmox_core::text::to_utf8_lossy(message));
    writer.end_object();
    return text;
}

bool copy_response(std::string_view bytes, char* out, std::intptr_t capacity)
{
    // Capacities below 1 are refused before the cast: a negative one would become a huge size_t
    // and pass the size test.
    if (!out || capacity < 1 || bytes.size() >= static_cast<std::size_t>(capacity))
        return false;
    std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = '\0';
    return true;
}

}
