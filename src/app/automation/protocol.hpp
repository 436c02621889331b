#pragma once

#include "platform/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The capture socket: how the MCP server asks the resident agent of the same installed
// executable for a still or a clip. One connection carries one request line and one
// answer line, each a compact JSON object followed by a newline.
namespace velmox::automation {

struct CaptureRequest {
    struct Still {
        std::string rect; // "x,y,w,h" as `shot --rect` takes it, passed on unchanged
        bool include_cursor = false;
        std::string output; // bytes of an absolute path
        bool operator==(Still const&) const = default;
    };
    struct Video {
        std::string rect;
        double duration_seconds = 0;
        std::uint32_t fps = 0;
        bool include_cursor = false;
        bool capture_audio = false;
        std::string output;
        bool operator==(Video const&) const = default;
    };
    std::variant<Still, Video> variant;

    std::string const& output() const;
    bool operator==(CaptureRequest const&) const = default;
};

struct CaptureResponse {
    // None when the capture was written; else the failure with its causes, joined by ": ".
    std::optional<std::string> error;
    bool operator==(CaptureResponse const&) const = default;
};

// A JSON text over this size is never sent; with its newline a line is one byte longer.
inline constexpr std::size_t max_message_bytes = 65535;

// The 16 characters naming the socket of the executable at `executable`: the first 12
// bytes of the SHA-256 of the path's bytes in URL-safe base64 without padding. Any thread.
std::string capture_socket_id(std::string_view executable);

// "capture-{id}.sock" in the application support directory, for the executable at
// `executable`. Fails with "MCP capture requires the installed Velmox app executable so it
// can use that app's Screen Recording permission" outside an application bundle, or with
// the support directory's failure ("HOME is not set"). Any thread.
Result<std::filesystem::path> capture_socket_path_for(std::filesystem::path const& executable);
// The same for the running executable (/proc/self/exe, so links to one file share a socket).
Result<std::filesystem::path> capture_socket_path();

// Validates the request and gives the arguments of the child that carries it out
// (everything after the executable path). Fails with the first rule broken: parse_rect's
// messages, "rect components must be finite numbers", "capture destination must be an
// absolute .png path" (or .mp4), "capture destination must be valid UTF-8",
// "duration_seconds must be greater than zero and at most 3600", "fps must be between 1
// and 120". Any thread.
Result<std::vector<std::string>> capture_arguments(CaptureRequest const& request);

// A finite number in positional notation with the fewest digits that read back the same:
// 5 → "5", 0.25 → "0.25", -1920 → "-1920", never an exponent.
std::string positional_decimal(double number);

// How long the client waits for an answer: 120 s for a still, the duration plus 120 s for
// a video, to the microsecond rounded down.
std::chrono::microseconds client_receive_timeout(CaptureRequest const& request);

// The JSON text of a message without its newline, members in their declared order. Fails
// with "path contains invalid UTF-8 characters" for an output that is not UTF-8.
Result<std::string> encode_capture_request(CaptureRequest const& request);
std::string encode_capture_response(CaptureResponse const& response);

// Send the message and its newline on a connected socket. Fail with "capture message is
// too large" (nothing sent) when its JSON text is over 65535 bytes, "failed to write whole
// buffer", or the system error. Any thread; blocks up to the socket's send time-out.
Result<> write_capture_request(int socket, CaptureRequest const& request);
Result<> write_capture_response(int socket, CaptureResponse const& response);

// Reads one line: up to the first newline, the end of the stream or 65537 bytes. Fails with
// the system error (a receive time-out included) or "invalid or oversized capture message"
// unless the line has 1 to 65536 bytes and ends in its newline. Any thread.
Result<std::string> read_capture_line(int socket);

// Decode one received line, newline included. Failures read "invalid capture message"
// with the decoder's message as cause ("missing field `rect`", "unknown variant `photo`,
// expected `still` or `video` at line 1 column 15", …); only faults of the JSON text and
// of "kind" carry a position.
Result<CaptureRequest> parse_capture_request(std::string_view line);
Result<CaptureResponse> parse_capture_response(std::string_view line);

// read_capture_line, then parse_capture_response.
Result<CaptureResponse> read_capture_response(int socket);

}
