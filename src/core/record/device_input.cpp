/*
 * Opens a libavdevice input, opens the decoder for one of its streams, and then turns packets into
 * timed frames for a sink. The state lives on the heap because FFmpeg keeps a pointer to its
 * interrupted flag, which must stay put when the DeviceInput is moved. One thread calls read()
 * again and again, and each call handles at most one packet. The atomic flag is how another thread
 * makes that loop end.
 */
#include "core/record/device_input.hpp"

#include "core/record/av_support.hpp"

#include <atomic>
#include <cstdlib>
#include <fmt/core.h>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}

namespace velmox_core::record {

// Only the first colon splits, so the URL may contain more of them: "lavfi:sine=frequency=440"
// gives "lavfi" and "sine=frequency=440". An empty format is refused, but an empty URL is let
// through.
velmox::Result<DeviceSpec> device_from_environment(char const* variable, DeviceSpec fallback)
{
    char const* value = std::getenv(variable);
    if (!value || !*value)
        return fallback;
    std::string_view text(value);
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return velmox::fail(fmt::format("{} must be a device format and a URL, as in \"v4l2:/dev/video0\"", variable));
    return DeviceSpec { std::string(text.substr(0, colon)), std::string(text.substr(colon + 1)) };
}

struct InputDeleter {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};

struct DeviceInput::State {
    // Declared before format and so destroyed after it, because closing the device may still call
    // check_interrupt with this address.
    std::atomic<bool> interrupted = false;
    std::unique_ptr<AVFormatContext, InputDeleter> format;
    AvCodecPtr decoder;
    AvFramePtr frame { av_frame_alloc() };
    AvPacketPtr packet { av_packet_alloc() };
    int stream = -1;
    // Seconds added to the device's time to place it on the recording's clock; set by the
    // first frame.
    std::optional<double> offset;
};

// FFmpeg polls this during blocking calls and abandons them once it returns 1.
static int check_interrupt(void* opaque)
{
    return static_cast<std::atomic<bool>*>(opaque)->load() ? 1 : 0;
}

DeviceInput::DeviceInput(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

DeviceInput::DeviceInput(DeviceInput&&) noexcept = default;
DeviceInput::~DeviceInput() = default;

velmox::Result<DeviceInput> DeviceInput::open(DeviceSpec const& spec, MediaKind kind)
{
    static std::once_flag registered;
    std::call_once(registered, [] { avdevice_register_all(); });
    AVInputFormat const* input_format = av_find_input_format(spec.format.c_str());
    if (!input_format)
        return velmox::fail(fmt::format("this FFmpeg cannot read \"{}\" devices", spec.format));
    auto state = std::make_unique<State>();
    AVFormatContext* raw = avformat_alloc_context();
    raw->interrupt_callback = { check_interrupt, &state->interrupted };
    if (int code = avformat_open_input(&raw, spec.url.c_str(), input_format, nullptr); code < 0)
        return velmox::fail(fmt::format("{}: {}", spec.url, av_error_text(code))); // the context is freed on failure
    // Owned from here on, so the early returns below close the device.
    state->format.reset(raw);
    if (int code = avformat_find_stream_info(raw, nullptr); code < 0)
        return velmox::fail(fmt::format("{}: {}", spec.url, av_error_text(code)));
    AVCodec const* decoder = nullptr;
    auto type = kind == MediaKind::Video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    state->stream = av_find_best_stream(raw, type, -1, -1, &decoder, 0);
    if (state->stream < 0 || !decoder)
        return velmox::fail(fmt::format("{} gives no {}", spec.url, kind == MediaKind::Video ? "video" : "audio"));
    state->decoder.reset(avcodec_alloc_context3(decoder));
    avcodec_parameters_to_context(state->decoder.get(), raw->streams[state->stream]->codecpar);
    // Gives the decoder the unit of the packets' timestamps, the same one read() uses to turn them
    // into seconds.
    state->decoder->pkt_timebase = raw->streams[state->stream]->time_base;
    if (int code = avcodec_open2(state->decoder.get(), decoder, nullptr); code < 0)
        return velmox::fail(fmt::format("could not decode {}: {}", spec.url, av_error_text(code)));
    return DeviceInput(std::move(state));
}

int DeviceInput::width() const
{
    return m_state->decoder->width;
}

int DeviceInput::height() const
{
    return m_state->decoder->height;
}

void DeviceInput::interrupt()
{
    m_state->interrupted = true;
}

velmox::Result<bool> DeviceInput::read(Sink const& sink, std::chrono::steady_clock::time_point origin)
{
    auto& state = *m_state;
    if (state.interrupted)
        return false;
    auto* packet = state.packet.get();
    int code = av_read_frame(state.format.get(), packet);
    // An interrupted read comes back as an error code, so the flag is checked before the code can
    // count as a failure. A packet that arrived all the same is dropped.
    if (code == AVERROR_EOF || state.interrupted) {
        av_packet_unref(packet);
        return false;
    }
    // Nothing to read yet, but the stream goes on: true asks the caller to try again.
    if (code == AVERROR(EAGAIN))
        return true;
    if (code < 0)
        return velmox::fail(av_error_text(code));
    if (packet->stream_index != state.stream) {
        av_packet_unref(packet);
        return true;
    }
    code = avcodec_send_packet(state.decoder.get(), packet);
    av_packet_unref(packet);
    if (code < 0 && code != AVERROR(EAGAIN))
        return velmox::fail(fmt::format("could not decode: {}", av_error_text(code)));
    auto* frame = state.frame.get();
    auto time_base = state.format->streams[state.stream]->time_base;
    while (avcodec_receive_frame(state.decoder.get(), frame) == 0) {
        double arrived = std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
        double seconds = arrived;
        // The first frame with a timestamp fixes the offset, so later delays in delivery do not
        // shift the times. If it is stamped 5000.0 and arrives at 0.2, the offset is -4999.8, and
        // a frame stamped 5000.5 gets 0.7 whenever it arrives. A frame without a timestamp keeps
        // its arrival time.
        if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
            double device = double(frame->best_effort_timestamp) * av_q2d(time_base);
            if (!state.offset)
                state.offset = arrived - device;
            seconds = device + *state.offset;
        }
        // The sink only borrows the frame, which is unreferenced right after the call, whether or
        // not it succeeded.
        auto written = sink(*frame, seconds);
        av_frame_unref(frame);
        if (!written)
            return std::unexpected(std::move(written).error());
    }
    return true;
}

}
