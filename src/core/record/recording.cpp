/*
 * Runs one screen recording from request to finished movie. Starting checks the area and the
 * output name, opens a hidden file, hands it to a capture stream and waits until capturing has
 * begun. The stream then reports through an event channel, and both ways of ending a recording
 * read that channel to learn the movie's final name. A normal stop also filters the pointer events
 * to the recorded region and stores them beside the movie, which therefore has to be finalised
 * first.
 */
#include "core/record/recording.hpp"

#include "core/capture/completion.hpp"
#include "core/capture/pump.hpp"
#include "core/capture/still.hpp"
#include "core/pointer/recorder.hpp"
#include "core/record/capture_stream.hpp"
#include "platform/log.hpp"

#include <cmath>
#include <fmt/core.h>
#include <optional>
#include <thread>

namespace velmox_core::record {

using Clock = std::chrono::steady_clock;

static constexpr char const* log_target = "velmox_core::record";
static constexpr std::chrono::seconds finalise_deadline { 15 };

// Start() fills this by position, so the order of the fields matters there. It also sets the order
// of destruction: the pointer recorder goes first and the stream after the event receiver.
struct Recording::State {
    std::filesystem::path target; // the name asked for
    // The finalised movie's name: the target's, or the next free one when another file
    // took it meanwhile.
    std::optional<std::filesystem::path> path;
    Clock::time_point started;
    display::Rect region;
    double scale = 1.0;
    CaptureStream stream;
    EventReceiver<RecordEvent> events;
    std::optional<pointer::Recorder> pointer_recorder;
};

void Recording::StateDeleter::operator()(State* state) const
{
    delete state;
}

// Released and wrapped again because the member uses StateDeleter while the argument has the
// default deleter.
Recording::Recording(std::unique_ptr<State> state)
    : m_state(state.release())
{
}

Recording::Recording(Recording&&) noexcept = default;
Recording::~Recording() = default;

// The name asked for, which can differ from the one stop() returns. Like the three getters below
// it needs the state, so it must not be called once stop() has consumed the recording.
std::filesystem::path const& Recording::path() const
{
    return m_state->target;
}

std::chrono::steady_clock::time_point Recording::started() const
{
    return m_state->started;
}

display::Rect const& Recording::region() const
{
    return m_state->region;
}

double Recording::scale() const
{
    return m_state->scale;
}

void Recording::sample_pointer()
{
    // After stop() or a move there is no state, and a late call from the event loop then does
    // nothing.
    if (m_state && m_state->pointer_recorder)
        m_state->pointer_recorder->sample();
}

// With a region at (100, 50), 200 points wide, and scale 2, an event at (110, 60) becomes (20,
// 20). One on the right edge, x = 300, is kept and becomes 400. Times and kinds pass through
// unchanged, as does the order.
std::vector<pointer::Event> events_in_region(std::span<pointer::Event const> events, display::Rect const& region, double scale)
{
    std::vector<pointer::Event> inside;
    for (auto const& event : events) {
        if (event.x < region.x || event.x > region.x + region.width || event.y < region.y || event.y > region.y + region.height)
            continue;
        inside.push_back({ event.t, (event.x - region.x) * scale, (event.y - region.y) * scale, event.k });
    }
    return inside;
}

std::filesystem::path pointer_track_path(std::filesystem::path const& movie)
{
    // The dot is supplied by replace_extension(), and only the last extension goes: "take.1.mp4"
    // gives "take.1.pointer.json".
    auto path = movie;
    return path.replace_extension("pointer.json");
}

// A recording has its own words for the still's area failures ("selection is empty …").
static velmox::Error reworded(velmox::Error error)
{
    constexpr std::string_view selection = "selection ";
    // Only the leading word is exchanged; messages that start otherwise pass unchanged.
    if (error.message.starts_with(selection))
        error.message = "recording region " + error.message.substr(selection.size());
    return error;
}

// Even both ways: the movie's chroma is stored at half resolution.
static int even_pixels(double points, double scale)
{
    // Clearing the lowest bit rounds an odd count down: 101 points at scale 1 give 100 pixels,
    // while at scale 1.5 they give 151.5, rounded to 152, which stays.
    return int(std::lround(points * scale)) & ~1;
}

velmox::Result<Recording> start(RecordRequest const& request, std::filesystem::path const& output, std::span<display::DisplayInfo const> displays)
{
    // Checked before anything on disk is touched, so a bad region creates no folder or file.
    auto area = capture::still_area(request.rect, displays);
    if (!area)
        return velmox::fail(reworded(std::move(area).error()));
    double scale = area->display.scale;
    if (auto directory = output.parent_path(); !directory.empty()) {
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (error)
            return velmox::fail(velmox::Error { fmt::format("could not create {}", directory.string()), { error.message() } });
    }
    std::error_code taken_error;
    // symlink_status() does not follow links, so a dangling link counts as taken too. This is an
    // early answer for the caller; a file that appears during the recording is dealt with when the
    // movie is published.
    if (std::filesystem::exists(std::filesystem::symlink_status(output, taken_error)))
        return velmox::fail(fmt::format("{} already exists", output.string()));
    // The movie is recorded under a hidden name and takes its own once finalised, so a
    // recorder killed meanwhile leaves no unplayable file under the user's name; what
    // such a recorder left in this folder goes now.
    remove_abandoned_recordings(output.parent_path());
    auto file = TRY(OutputFile::create_hidden(output));
    StreamConfig config;
    // From here on an early return destroys `file`, which removes the hidden file again.
    config.grab.area = TRY(capture::screen_area(*area, even_pixels(area->rect.width, scale), even_pixels(area->rect.height, scale)));
    config.grab.excluded_windows = request.excluded_window_ids;
    config.grab.cursor = request.shows_cursor ? velmox::platform::IncludeCursor::Yes : velmox::platform::IncludeCursor::No;
    config.fps = request.fps;
    config.codec = request.codec;
    config.container = request.container;
    if (request.captures_audio)
        config.system_audio = TRY(device_from_environment("VELMOX_SYSTEM_AUDIO_INPUT", { "pulse", "@DEFAULT_MONITOR@" }));

    // Two separate channels: the completion tells once whether capturing began, while the events
    // report the recording's later course and are kept in the state until it ends.
    auto [event_sender, event_receiver] = event_channel<RecordEvent>();
    auto [started_sender, started_receiver] = capture::completion_channel<void>();
    auto stream = CaptureStream::start(std::move(config), std::move(file), std::move(started_sender), std::move(event_sender));
    // On failure the stream goes with its unfinished file.
    TRY(capture::wait_for_completion(std::move(started_receiver), "startCapture"));
    // Taken after the wait, so the time spent setting up the capture is not counted, and right
    // before the pointer recorder starts, so that both begin at nearly the same moment.
    auto started = Clock::now();
    auto recorder = pointer::Recorder::start();
    std::unique_ptr<Recording::State> state(new Recording::State { output, std::nullopt, started, area->rect, scale, std::move(stream), std::move(event_receiver), std::move(recorder) });
    velmox::log::info(log_target, "recording {}×{} pixels at {} fps to {}", config.grab.area.width, config.grab.area.height, request.fps, output.string());
    return Recording(std::move(state));
}

// Runs when the movie is already complete, so a failure here is logged and does not turn the
// recording into a failed one.
static void write_pointer_track(std::filesystem::path const& movie, pointer::Track const& track)
{
    auto path = pointer_track_path(movie);
    auto text = track.to_json();
    // Never over a file that is there already, like the movie.
    auto file = OutputFile::create(path);
    if (!file) {
        velmox::log::warn(log_target, "could not write the pointer track: {}", file.error().full());
        return;
    }
    // Returning without keep() lets the destructor remove a partly written track.
    if (auto written = file->write(text); !written) {
        velmox::log::warn(log_target, "could not write the pointer track: {}", written.error().full());
        return;
    }
    file->keep();
}

// Waits for the stream to finish the movie; Failed becomes "recording failed: …". The
// movie's final name, when one was finalised (after a failure too), goes into `state.path`.
// `wait` turns the caller's event loop, or only sleeps, for at most the time it is given.
static velmox::Result<void> wait_until_finalised(Recording::State& state, void (*wait)(std::chrono::nanoseconds))
{
    auto deadline = Clock::now() + finalise_deadline;
    while (true) {
        // The channel is read before the clock is checked, so an event already queued counts even
        // when the deadline has just passed.
        auto event = state.events.try_receive();
        if (auto const* record_event = std::get_if<RecordEvent>(&event)) {
            if (record_event->kind == RecordEvent::Kind::Started)
                continue;
            // Stored before the kind is looked at, so that salvage() can return a movie which was
            // finalised although the recording failed.
            if (!record_event->movie.empty())
                state.path = record_event->movie;
            if (record_event->kind == RecordEvent::Kind::Failed)
                return velmox::fail(fmt::format("recording failed: {}", record_event->text));
            return {};
        }
        // A channel closed without a final event is no error here; `state.path` then stays empty,
        // and the callers have to check it.
        if (std::holds_alternative<ChannelClosed>(event))
            return {};
        auto now = Clock::now();
        if (now >= deadline)
            return velmox::fail("timed out waiting for the recording to finalise");
        wait(deadline - now);
    }
}

static void sleep_slice(std::chrono::nanoseconds remaining)
{
    // Sleeping in slices makes the loop look for events again soon instead of sleeping through to
    // the deadline.
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(remaining, capture::pump_slice));
}

std::optional<std::filesystem::path> Recording::salvage()
{
    if (!m_state)
        return std::nullopt;
    auto [stopped_sender, stopped_receiver] = capture::completion_channel<void>();
    // Neither the stop's completion nor the outcome of the wait is reported: all that counts is
    // whether a movie name arrived in time. The state stays, unlike in stop().
    m_state->stream.stop(std::move(stopped_sender));
    (void)wait_until_finalised(*m_state, sleep_slice);
    return m_state->path;
}

velmox::Result<std::filesystem::path> Recording::stop() &&
{
    // Taken out of the object at once, so the recording is consumed even when a later step fails,
    // and the stream is destroyed on each way out.
    auto state = std::move(m_state);
    auto [stopped_sender, stopped_receiver] = capture::completion_channel<void>();
    state->stream.stop(std::move(stopped_sender));
    // A stream that could not be stopped is reported as such before the separate wait for the
    // movie begins.
    TRY(capture::wait_for_completion(std::move(stopped_receiver), "stopCapture"));
    TRY(wait_until_finalised(*state, capture::pump_slice_of));
    if (!state->path)
        return velmox::fail(fmt::format("recording finished but {} was never written", state->target.string()));
    std::error_code error;
    // The reported name is checked on disk as well, so that no caller gets a path to nothing. An
    // error from the check counts as missing.
    if (!std::filesystem::exists(*state->path, error))
        return velmox::fail(fmt::format("recording finished but {} was never written", state->path->string()));

    auto track = std::move(*state->pointer_recorder).stop();
    state->pointer_recorder.reset();
    pointer::Track stored { 1, events_in_region(track.events, state->region, state->scale) };
    // No track file is made when the pointer never was inside the region.
    if (!stored.events.empty())
        write_pointer_track(*state->path, stored);
    return *state->path;
}

}
