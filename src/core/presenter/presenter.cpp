/*
 * Records a camera and a microphone into one movie on two threads of its own, while the caller's
 * thread only starts, waits and stops. start() opens the devices and the writer and launches
 * run(), which reads the camera and launches run_microphone once the first picture is written. The
 * threads share the devices and their flags through Devices and report back over an event channel:
 * Started first, then Finished or Failed. stop() interrupts the devices and waits for that last
 * event before it joins; dropping the recording abandons the movie instead.
 */
#include "core/presenter/presenter.hpp"

#include "core/capture/pump.hpp"
#include "core/record/movie_writer.hpp"
#include "platform/log.hpp"
#include "platform/thread_name.hpp"

#include <atomic>
#include <cerrno>
#include <fmt/core.h>
#include <grp.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace velmox_core::presenter {

using Clock = std::chrono::steady_clock;
using record::DeviceInput;
using record::DeviceSpec;
using record::MediaKind;

static constexpr char const* log_target = "velmox_core::presenter";
static constexpr record::AudioTrack microphone_track { 48000, 2 };
static constexpr std::uint32_t camera_fps = 30;

velmox::Result<void> ensure_media_access(DeviceSpec const& device, std::string_view name)
{
    // Names that are not device nodes, such as the pulse source "default", have no permissions to
    // look at here.
    if (!device.url.starts_with("/dev/"))
        return {};
    struct stat status {};
    if (::stat(device.url.c_str(), &status) != 0)
        return {}; // a missing device is "not available", not "not allowed"
    if (::access(device.url.c_str(), R_OK | W_OK) == 0)
        return {};
    // Other errors are not about permission, so they are left for opening the device to report.
    if (errno != EACCES && errno != EPERM)
        return {};
    // Null when the group id has no entry in the group database; the message then shows the
    // number.
    auto const* group = getgrgid(status.st_gid);
    return velmox::fail(fmt::format("{} access is off — your user may not open {}; add it to the \"{}\" group, log in again and try again", name,
        device.url, group ? group->gr_name : std::to_string(status.st_gid)));
}

velmox::Result<PresenterEvent> wait_for_event(record::EventReceiver<PresenterEvent>& events, std::string_view operation, std::chrono::nanoseconds deadline_after)
{
    auto deadline = Clock::now() + deadline_after;
    while (true) {
        // Tried before the clock is looked at, so an event that has already arrived is returned
        // even when the deadline has passed.
        auto event = events.try_receive();
        if (auto* received = std::get_if<PresenterEvent>(&event))
            return std::move(*received);
        if (std::holds_alternative<record::ChannelClosed>(event))
            return velmox::fail(fmt::format("{}: the capture thread dropped its callback channel", operation));
        auto now = Clock::now();
        if (now >= deadline)
            return velmox::fail(fmt::format("{}: timed out", operation));
        capture::pump_slice_of(deadline - now);
    }
}

// What the recording's caller and its threads share.
struct Devices {
    DeviceInput camera;
    DeviceInput microphone;
    // Read by both threads between device reads.
    std::atomic<bool> stop = false;
    // Tells run() to leave without finishing the movie.
    std::atomic<bool> abandon = false;

    void interrupt()
    {
        // Set before the devices are interrupted, so a camera read that ends because of it finds
        // stop set and is not reported as a camera that went quiet.
        stop = true;
        camera.interrupt();
        microphone.interrupt();
    }
};

struct PresenterRecording::State {
    std::filesystem::path path;
    Clock::time_point started;
    std::shared_ptr<Devices> devices;
    std::thread thread;
    record::EventReceiver<PresenterEvent> events;
    bool active = true;

    // Stops the threads; without `finalise` the unfinished movie goes with them.
    void end(bool finalise)
    {
        // Not joinable once the thread has been joined, which makes a second call, such as the
        // destructor's, do nothing.
        if (!thread.joinable())
            return;
        // Must come before interrupt(): run() looks at abandon soon after its read returns, and
        // would otherwise finish a movie nobody wants.
        if (!finalise)
            devices->abandon = true;
        devices->interrupt();
        thread.join();
    }

    // Destroying a std::thread that is still joinable would terminate the process.
    ~State() { end(false); }
};

// Reads the microphone into the movie from the camera's first frame on.
static void run_microphone(Devices& devices, record::MovieWriter& writer, Clock::time_point origin, std::optional<std::string>& failure, std::mutex& failure_mutex)
{
    velmox::platform::name_this_thread("velmox-mic");
    auto sink = [&](AVFrame const& frame, double seconds) -> velmox::Result<void> {
        // Sound from before the first picture would have a negative time in the movie.
        if (seconds < 0)
            return {};
        return writer.write_audio(frame, seconds);
    };
    while (!devices.stop) {
        auto more = devices.microphone.read(sink, origin);
        if (more && *more)
            continue;
        if (!more) {
            std::lock_guard lock(failure_mutex);
            failure = fmt::format("microphone: {}", more.error().full());
            // Interrupts the camera as well, so that run() leaves its loop, joins this thread and
            // reports the failure. A microphone that merely ends sets no failure, and the camera
            // records on.
            devices.interrupt();
        }
        return;
    }
}

static void run(std::shared_ptr<Devices> devices, record::MovieWriter writer, record::EventSender<PresenterEvent> events)
{
    velmox::platform::name_this_thread("velmox-camera");
    std::mutex failure_mutex;
    std::optional<std::string> failure;
    // The movie's time starts with the camera's first frame, wherever the device's own
    // clock stood then.
    auto opened = Clock::now();
    std::optional<double> first;
    std::thread microphone;
    Clock::time_point origin;
    auto sink = [&](AVFrame const& frame, double seconds) -> velmox::Result<void> {
        if (!first) {
            first = seconds;
            // Both tracks count from this moment. If the first picture comes 0.4 s after opened, a
            // picture at 0.9 s is written at 0.5 s, and the microphone's times are measured from
            // opened + 0.4 s.
            origin = opened + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        }
        TRY(writer.write_video(frame, seconds - *first));
        // The thread doubles as the once-only flag: it starts after the first picture has been
        // written, so Started is sent once and means that the movie has begun.
        if (!microphone.joinable()) {
            microphone = std::thread(run_microphone, std::ref(*devices), std::ref(writer), origin, std::ref(failure), std::ref(failure_mutex));
            events.send({ PresenterEvent::Kind::Started, {} });
        }
        return {};
    };
    while (!devices->stop) {
        auto more = devices->camera.read(sink, opened);
        if (more && *more)
            continue;
        if (!more) {
            std::lock_guard lock(failure_mutex);
            // The first failure wins: a failing microphone interrupts the camera, whose own error
            // would then only be a consequence.
            if (!failure)
                failure = fmt::format("camera: {}", more.error().full());
        } else if (!devices->stop) {
            std::lock_guard lock(failure_mutex);
            if (!failure)
                failure = "the camera stopped sending pictures";
        }
        break;
    }
    // Also needed when the camera ended by itself, or the join below would wait for a microphone
    // that is still being read.
    devices->interrupt();
    // The microphone's thread holds references to writer, failure and the mutex, so it must be
    // gone before the writer is moved and these locals end. After the join, failure can be read
    // without the lock.
    if (microphone.joinable())
        microphone.join();
    if (devices->abandon)
        return; // the writer removes the unfinished movie
    if (failure) {
        velmox::log::error(log_target, "presenter recording failed: {}", *failure);
        events.send({ PresenterEvent::Kind::Failed, *failure });
        return;
    }
    // Stopped before any picture came, so there is no movie to finish; start() reports this as a
    // recording that stopped before it started.
    if (!first) {
        events.send({ PresenterEvent::Kind::Finished, {} });
        return;
    }
    auto finished = std::move(writer).finish();
    if (!finished) {
        events.send({ PresenterEvent::Kind::Failed, finished.error().full() });
        return;
    }
    events.send({ PresenterEvent::Kind::Finished, {} });
}

static void remove_file(std::filesystem::path const& path)
{
    // Errors are ignored, as the file may already be gone with its writer.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void PresenterRecording::StateDeleter::operator()(State* state) const
{
    delete state;
}

PresenterRecording::PresenterRecording(std::unique_ptr<State> state)
    : m_state(state.release())
{
}

PresenterRecording::PresenterRecording(PresenterRecording&&) noexcept = default;

PresenterRecording::~PresenterRecording()
{
    // The state is null after a move or after stop(), which takes it over.
    if (!m_state || !m_state->active)
        return;
    // Joins the threads first, so that nothing is still writing when the file is removed.
    m_state->end(false);
    remove_file(m_state->path);
}

std::filesystem::path const& PresenterRecording::path() const
{
    return m_state->path;
}

std::chrono::steady_clock::time_point PresenterRecording::started() const
{
    return m_state->started;
}

velmox::Result<PresenterRecording> start(std::filesystem::path const& path)
{
    std::error_code error;
    // symlink_status does not follow links, so a dangling link at the path counts as existing too.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error)))
        return velmox::fail(fmt::format("{} already exists", path.string()));
    if (auto directory = path.parent_path(); !directory.empty()) {
        std::filesystem::create_directories(directory, error);
        // The error decides, not the return value, which is also false when the directory was
        // already there.
        if (error)
            return velmox::fail(velmox::Error { fmt::format("could not create {}", directory.string()), { error.message() } });
    }
    auto camera_device = TRY(record::device_from_environment("VELMOX_CAMERA_INPUT", { "v4l2", "/dev/video0" }));
    auto microphone_device = TRY(record::device_from_environment("VELMOX_MICROPHONE_INPUT", { "pulse", "default" }));
    TRY(ensure_media_access(camera_device, "camera"));
    TRY(ensure_media_access(microphone_device, "microphone"));
    // ensure_media_access lets a missing node pass, so it is caught here.
    if (camera_device.url.starts_with("/dev/") && !std::filesystem::exists(camera_device.url, error))
        return velmox::fail("no camera is available");
    if (microphone_device.url.starts_with("/dev/") && !std::filesystem::exists(microphone_device.url, error))
        return velmox::fail("no microphone is available");
    auto camera = TRY_CONTEXT(DeviceInput::open(camera_device, MediaKind::Video), "could not open the camera");
    auto microphone = TRY_CONTEXT(DeviceInput::open(microphone_device, MediaKind::Audio), "could not open the microphone");

    // Created only after both devices are open, so a device that fails to open leaves no file
    // behind.
    auto file = TRY(record::OutputFile::create(path));
    // Clearing the lowest bit rounds odd sizes down to the even ones that 4:2:0 video needs: 1281
    // x 721 becomes 1280 x 720.
    record::VideoTrack video { camera.width() & ~1, camera.height() & ~1, camera_fps, record::VideoCodec::H264 };
    auto writer = TRY_CONTEXT(record::MovieWriter::open(std::move(file), record::Container::Mov, video, microphone_track), "presenter recording could not start");
    auto devices = std::make_shared<Devices>(std::move(camera), std::move(microphone));
    auto [sender, receiver] = record::event_channel<PresenterEvent>();
    std::unique_ptr<PresenterRecording::State> state(new PresenterRecording::State { path, {}, devices, {}, std::move(receiver) });
    state->thread = std::thread(run, devices, std::move(writer), std::move(sender));

    auto event = wait_for_event(state->events, "presenter recording start");
    if (!event || event->kind != PresenterEvent::Kind::Started) {
        // Joins before the file is removed; event keeps its own text, so the messages below can
        // still use it.
        state->end(false);
        state->active = false;
        remove_file(path);
        if (!event)
            return std::unexpected(std::move(event).error());
        if (event->kind == PresenterEvent::Kind::Finished)
            return velmox::fail("presenter recording stopped before it started");
        return velmox::fail(fmt::format("presenter recording could not start: {}", event->text));
    }
    state->started = Clock::now();
    return PresenterRecording(std::move(state));
}

velmox::Result<std::filesystem::path> PresenterRecording::stop() &&
{
    auto state = std::move(m_state);
    state->active = false;
    // Asks the threads to end but does not join yet: the calling thread keeps its event loop
    // turning while the movie is finalised.
    state->devices->interrupt();
    auto event = wait_for_event(state->events, "presenter recording finalization");
    // Without an event the movie is abandoned. This still joins, so it returns only when run()
    // has.
    state->end(bool(event));
    auto failed = [&](velmox::Error error) -> velmox::Result<std::filesystem::path> {
        remove_file(state->path);
        return velmox::fail(std::move(error));
    };
    if (!event)
        return failed(std::move(event).error());
    switch (event->kind) {
    case PresenterEvent::Kind::Finished: {
        std::error_code error;
        if (std::filesystem::exists(state->path, error))
            return state->path;
        return failed({ fmt::format("presenter recording finished but {} was never written", state->path.string()), {} });
    }
    case PresenterEvent::Kind::Started:
        // start() has already taken the one Started event.
        return failed({ "presenter recording produced a duplicate start callback", {} });
    case PresenterEvent::Kind::Failed:
        break;
    }
    return failed({ fmt::format("presenter recording failed: {}", event->text), {} });
}

}
