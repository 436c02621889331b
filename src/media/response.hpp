#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmox_media {

// What a successful operation answers: the written file's path, or an inspected
// movie's duration and audio.
struct Response {
    std::optional<std::filesystem::path> path;
    std::optional<double> duration;
    std::optional<bool> has_audio;
};

// Written when a response cannot be put into JSON (a duration that is not finite, a
// path that is not UTF-8): the caller then reads a failure instead of a broken text.
inline constexpr std::string_view unencodable_response = R"({"error":"could not encode native response"})";

// The compact JSON text of the response, or `unencodable_response`.
std::string encode_response(Response const& response);
// The compact JSON text {"error": message}.
std::string encode_error(std::string_view message);

// Copies the bytes and a terminating NUL into `out` when they fit (length + 1 ≤
// capacity); otherwise leaves `out` untouched and returns false.
bool copy_response(std::string_view bytes, char* out, std::intptr_t capacity);

}
