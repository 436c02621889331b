#include "core/record/capture_stream.hpp"

#include "platform/log.hpp"
#include "platform/thread_name.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

extern "C" {
#include <libavutil/frame.h>
}

namespace velmox_core::record {

using Clock = std::chrono::steady_clock;
namespace platform = velmox::platform;

static constexpr char const* log_target = "velmox_core::record";

// Audio from the system's mixer, resampled to what the movie stores.
static constexpr AudioTrack system_audio_track { 48000, 2 };

struct CaptureStream::State {
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex.
    bool stop = false;
    bool abandon = false;
    bool capture_ended = false;
    std::optional<capture::CompletionSender<void>> stopped;
    std::optional<std::string> worker_failure; // the audio's or the encoder's
    // Frames grabbed and converted, waiting for the encoder's thread.
    std::deque<std::pair<MovieWriter::ConvertedFrame, double>> frames;
    bool frames_closed = false;
    std::condition_variable frame_ready;
};

// Grabbing and encoding run side by side, so a frame that is slow to encode does not
// delay the next grab. Up to half a second of frames may wait, and never more than a
// budget of bytes: the encoder keeps its own look-ahead of frames besides, so the waiting
// frames (and the pool they are converted into) are what this process adds to the
// encoder's memory. Past that a frame is dropped rather than letting memory grow while the
// encoder cannot keep up; an encoder that keeps up leaves the queue nearly empty.
static constexpr std::size_t waiting_frames_budget = 48u << 20;

static std::size_t max_waiting_frames(StreamConfig const& config)
{
    auto frame_bytes = std::size_t(config.grab.area.width) * std::size_t(config.grab.area.height) * 3 / 2;
    auto half_second = std::size_t(std::max<std::uint32_t>(config.fps, 2) / 2);
    return std::clamp<std::size_t>(std::min(half_second, waiting_frames_budget / std::max<std::size_t>(frame_bytes, 1)), 2, 64);
}

static void fail_worker(CaptureStream::State& state, std::string failure)
{
    std::lock_guard lock(state.mutex);
    if (!state.worker_failure)
        state.worker_failure = std::move(failure);
    state.wake.notify_all();
}

static void run_encoder(CaptureStream::State& state, MovieWriter& writer)
{
    platform::name_this_thread("velmox-encoder");
    std::unique_lock lock(state.mutex);
    while (true) {
        state.frame_ready.wait(lock, [&] { return !state.frames.empty() || state.frames_closed; });
        if (state.frames.empty())
            return;
        auto [frame, seconds] = std::move(state.frames.front());
        state.frames.pop_front();
        lock.unlock();
        auto written = writer.write_video(std::move(frame), seconds);
        if (!written)
            return fail_worker(state, written.error().full());
        lock.lock();
    }
}

// The stream's own failures are worded here; the waiter's time-out keeps its own words.
static void set_up_failed(capture::CompletionSender<void>& started, velmox::Error error)
{
    started.send(velmox::fail(std::move(error).context("could not start the capture stream")));
}

// Reads the system audio into the movie until the device ends or is interrupted.
static void run_audio(CaptureStream::State& state, DeviceInput& input, MovieWriter& writer, Clock::time_point origin)
{
    platform::name_this_thread("velmox-sysaudio");
    auto sink = [&](AVFrame const& frame, double seconds) -> velmox::Result<void> {
        // Sound from before the first frame has no picture to go with.
        if (seconds < 0)
            return {};
        return writer.write_audio(frame, seconds);
    };
    while (true) {
        auto more = input.read(sink, origin);
        if (more && *more)
            continue;
        if (!more)
            fail_worker(state, fmt::format("system audio: {}", more.error().full()));
        return;
    }
}

static void run(std::shared_ptr<CaptureStream::State> state, StreamConfig config, OutputFile file, capture::CompletionSender<void> started, EventSender<RecordEvent> events)
{
    platform::name_this_thread("velmox-record");
    auto grabber = platform::ScreenGrabber::open(config.grab);
    if (!grabber)
        return set_up_failed(started, std::move(grabber).error());
    std::optional<DeviceInput> audio;
    if (config.system_audio) {
        auto input = DeviceInput::open(*config.system_audio, MediaKind::Audio);
        if (!input)
            return set_up_failed(started, std::move(input).error().context("could not open the system audio"));
        audio.emplace(std::move(*input));
    }
    auto const& area = config.grab.area;
    auto writer = MovieWriter::open(std::move(file), config.container, VideoTrack { area.width, area.height, config.fps, config.codec },
        audio ? std::optional(system_audio_track) : std::nullopt);
    if (!writer)
        return set_up_failed(started, std::move(writer).error());

    std::size_t dropped = 0;
    auto const queue_limit = max_waiting_frames(config);
    auto grab_frame = [&](double seconds) -> velmox::Result<void> {
        auto frame = TRY(grabber->grab());
        auto layout = frame.layout == platform::PixelLayout::Bgrx ? RawPixels::Bgrx : RawPixels::Rgba;
        auto converted = TRY(writer->convert_video(frame.data, frame.stride, layout));
        std::lock_guard lock(state->mutex);
        if (state->frames.size() >= queue_limit) {
            ++dropped;
            return {};
        }
        state->frames.emplace_back(std::move(converted), seconds);
        state->frame_ready.notify_one();
        return {};
    };
    // The movie's time starts with its first frame.
    auto origin = Clock::now();
    if (auto first = grab_frame(0); !first)
        return set_up_failed(started, std::move(first).error());
    std::thread encoder(run_encoder, std::ref(*state), std::ref(*writer));
    started.send({});
    events.send({ RecordEvent::Kind::Started, {} });

    std::thread audio_thread;
    if (audio)
        audio_thread = std::thread(run_audio, std::ref(*state), std::ref(*audio), std::ref(*writer), origin);

    auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / std::max<std::uint32_t>(config.fps, 1)));
    auto next = origin + interval;
    std::optional<std::string> failure;
    std::unique_lock lock(state->mutex);
    while (true) {
        state->wake.wait_until(lock, next, [&] { return state->stop || state->worker_failure; });
        if (state->stop || state->worker_failure)
            break;
        lock.unlock();
        auto now = Clock::now();
        auto grabbed = grab_frame(std::chrono::duration<double>(now - origin).count());
        // Frames delayed by a busy machine are caught up at once (each stamped when it was
        // grabbed), but after a stall of more than a quarter second the missed ones are
        // skipped rather than grabbed in a long burst.
        next += interval;
        if (now - next > std::chrono::milliseconds(250))
            next = now + interval;
        lock.lock();
        if (!grabbed) {
            failure = grabbed.error().full();
            break;
        }
    }
    bool abandon = state->abandon;
    if (abandon)
        state->frames.clear();
    state->frames_closed = true;
    state->frame_ready.notify_all();
    lock.unlock();

    if (audio) {
        audio->interrupt();
        audio_thread.join();
    }
    encoder.join();
    if (dropped > 0)
        velmox::log::warn(log_target, "the encoder could not keep up: {} frames were left out", dropped);
    lock.lock();
    state->capture_ended = true;
    if (state->stopped)
        std::exchange(state->stopped, std::nullopt)->send({});
    abandon = state->abandon;
    if (!failure && state->worker_failure)
        failure = state->worker_failure;
    lock.unlock();
    if (abandon)
        return; // the writer removes the unfinished file

    // What was recorded before a failure is still worth a playable movie.
    auto finished = std::move(*writer).finish();
    if (!finished && !failure)
        failure = finished.error().full();
    auto movie = finished ? *finished : std::filesystem::path();
    if (failure) {
        velmox::log::error(log_target, "recording failed: {}", *failure);
        events.send({ RecordEvent::Kind::Failed, *failure, movie });
        return;
    }
    events.send({ RecordEvent::Kind::Finished, {}, movie });
}

CaptureStream CaptureStream::start(StreamConfig config, OutputFile file, capture::CompletionSender<void> started, EventSender<RecordEvent> events)
{
    auto state = std::make_shared<State>();
    std::thread thread(run, state, std::move(config), std::move(file), std::move(started), std::move(events));
    return CaptureStream(std::move(state), std::move(thread));
}

CaptureStream::CaptureStream(std::shared_ptr<State> state, std::thread thread)
    : m_state(std::move(state))
    , m_thread(std::move(thread))
{
}

CaptureStream::CaptureStream(CaptureStream&&) noexcept = default;

void CaptureStream::stop(capture::CompletionSender<void> stopped)
{
    std::lock_guard lock(m_state->mutex);
    m_state->stop = true;
    if (m_state->capture_ended)
        stopped.send({});
    else
        m_state->stopped.emplace(std::move(stopped));
    m_state->wake.notify_all();
}

CaptureStream::~CaptureStream()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stop = true;
        m_state->abandon = true;
        m_state->wake.notify_all();
    }
    m_thread.join();
}

}
