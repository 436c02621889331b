/*
 * Parses the engine's JSON answer into a NativeResponse, taking four known members and leaving the
 * absent ones empty.
 */
#include "core/json/parse.hpp"
#include "core/json/record.hpp"
#include "core/video/native.hpp"

namespace velmox_core::video {

velmox::Result<NativeResponse> read_response(std::string_view text)
{
    static constexpr std::string_view fields[] = { "path", "duration", "error", "has_audio" };
    // The parser keeps repeated members so that the record reader, which is given the field names,
    // can refuse them.
    auto value = TRY(json::parse(text, { .duplicates = json::Duplicates::Keep }));
    auto record = TRY(json::Record::read(value, { .expecting = "struct NativeResponse", .fields = fields }));
    NativeResponse response;
    if (auto path = TRY(record.optional_string("path")))
        response.path = std::filesystem::path(std::move(*path));
    response.duration = TRY(record.optional_f64("duration"));
    response.error = TRY(record.optional_string("error"));
    response.has_audio = TRY(record.optional_boolean("has_audio"));
    return response;
}

}
