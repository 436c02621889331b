#include "app/recording/record.hpp"

#include "app/cli/number.hpp"
#include "app/capture/interactive_capture.hpp"
#include "app/cli/rect.hpp"
#include "app/delivery/agent_parent.hpp"
#include "app/delivery/delivery.hpp"
#include "app/delivery/editor.hpp"
#include "app/recording/media_engine.hpp"
#include "core/appkit.hpp"
#include "core/capture/pump.hpp"
#include "core/capture/still.hpp"
#include "core/gif/gif.hpp"
#include "core/library/library.hpp"
#include "core/output/clipboard.hpp"
#include "core/output/script.hpp"
#include "core/output/unique.hpp"
#include "core/presenter/presenter.hpp"
#include "core/record/event_channel.hpp"
#include "core/record/output_file.hpp"
#include "core/record/recording.hpp"
#include "core/text/unicode.hpp"
#include "core/video/video.hpp"
#include "platform/file_io.hpp"
#include "platform/log.hpp"
#include "platform/main_loop.hpp"
#include "app/capture/screen_permission.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fmt/core.h>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <variant>

namespace velmox::recording {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velmox_core::display::DisplayInfo;
using velmox_core::library::CaptureMetadata;
using velmox_overlay::OverlayAction;
using velmox_overlay::SelectionMode;

static constexpr char const* log_target = "velmox::recording";
static constexpr std::chrono::milliseconds event_slice { 25 };
static constexpr std::uint32_t gif_max_width = 800;
static constexpr std::uint32_t gif_fps = 15;

static void print_line(std::string_view line)
{
    fmt::print("{}\n", line);
    std::fflush(stdout);
}

static void print_to(std::FILE* stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// Megabytes with one decimal; a size that cannot be read is 0.0, never a failure.
static std::string megabytes(fs::path const& path)
{
    std::error_code error;
    auto const bytes = fs::file_size(path, error);
    return fmt::format("{:.1f}", error ? 0.0 : double(bytes) / 1'000'000.0);
}

static std::uint32_t whole_pixels(double value)
{
    if (!(value > 0))
        return 0;
    return value >= double(std::numeric_limits<std::uint32_t>::max()) ? std::numeric_limits<std::uint32_t>::max()
                                                                     : std::uint32_t(value);
}

PixelSize pixel_size(Rect const& rect, std::span<DisplayInfo const> displays)
{
    auto const display = velmox_core::display::display_for_rect(displays, rect);
    if (!display)
        return { whole_pixels(std::trunc(rect.width)), whole_pixels(std::trunc(rect.height)) };
    // std::round takes halves away from zero.
    return { whole_pixels(std::round(rect.width * display->scale)), whole_pixels(std::round(rect.height * display->scale)) };
}

PixelSize even(PixelSize size)
{
    return { size.width & ~1u, size.height & ~1u };
}

Result<std::chrono::nanoseconds> checked_duration(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0 || seconds > max_duration_seconds)
        return fail(fmt::format("--duration must be a number of seconds from 0 to {} (got {})",
            cli::shortest_decimal(max_duration_seconds), seconds));
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

static bool is_taken(fs::path const& path)
{
    // A dangling link counts: writing through it would create a file somewhere else.
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

Result<fs::path> free_output_path(fs::path const& path)
{
    if (!is_taken(path))
        return path;
    for (int n = 2; n <= 9999; ++n) {
        auto candidate = velmox_core::record::numbered_path(path, n);
        if (!is_taken(candidate))
            return candidate;
    }
    return fail(fmt::format("could not find a free filename near {}", path.string()));
}

// The editor on the take, the newest of the library.
static Result<> open_editor_on_recording(velmox_core::library::Library& library)
{
    auto const outcome = TRY(delivery::open_editor(library, {}, cli::Delivery {}));
    if (TRY(delivery::editor_follow_up(outcome)) || outcome.saves > 0)
        return {};
    print_line("closed without exporting — the take is in the library");
    return {};
}


// A still taken from the record overlay, as the interactive capture takes one: never with
// the pointer, the overlay's own windows left out, then delivered with the editor by default.
static Result<> capture_from_overlay(Overlay overlay, Rect const& rect)
{
    auto const started = Clock::now();
    auto const displays = velmox_core::display::active_displays();
    auto const metadata = TRY(delivery::capture_context(overlay.capture_context(rect)));
    velmox_core::capture::StillRequest request {
        .excluded_window_ids = overlay.shared()->window_ids(),
        .rect = rect,
        .shows_cursor = false,
    };
    auto capture = velmox_core::capture::capture_still(request, displays);
    std::move(overlay).dismiss();
    if (!capture)
        return fail(std::move(capture).error());
    auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return delivery::deliver_capture(*capture, cli::Delivery {}, std::uint64_t(elapsed.count()), true, metadata);
}

Result<> run_record_command(std::optional<std::string> const& rect, cli::Record const& options)
{
    TRY(capture::require_screen_capture());
    // Refused before anything is shown: a bad duration is only found after the user chose.
    if (options.duration)
        TRY(checked_duration(*options.duration));

    if (rect) {
        auto const region = TRY(cli::parse_rect(*rect));
        return record_session(region, std::nullopt, options);
    }

    auto presented = Overlay::present(SelectionMode::Keep);
    if (!presented)
        return fail(velmox_overlay::controller::to_error(presented.error()));
    auto overlay = std::move(*presented);
    auto const outcome = overlay.run();
    if (auto left = capture::leave_overlay(overlay, outcome.action, cli::Delivery {}))
        return std::move(*left);
    switch (outcome.action) {
    case OverlayAction::ScrollingCapture:
        std::move(overlay).dismiss();
        return fail("scrolling capture is available from the capture shortcut or the main Velmox window, not from `velmox record`");
    case OverlayAction::Capture:
        return capture_from_overlay(std::move(overlay), outcome.rect());
    case OverlayAction::Record:
    case OverlayAction::RecordWithCameraAndMicrophone: {
        auto session_options = options;
        session_options.presenter = options.presenter || outcome.action == OverlayAction::RecordWithCameraAndMicrophone;
        return record_session(outcome.rect(), std::move(overlay), session_options);
    }
    case OverlayAction::Cancel:
    case OverlayAction::Undecided:
    case OverlayAction::Quit:
    case OverlayAction::OpenEditor:
        break; // carried out by leave_overlay
    }
    return {};
}

// Enter on standard input, read by a thread of its own so that the recording's events and
// pointer samples go on meanwhile. The end of input or a read error counts as Enter; a stop
// signal ends the wait too, and wakes the reader so that it can be joined.
static Result<> wait_for_enter(velmox_core::record::Recording& recording, bool const& stop_requested)
{
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0)
        return fail(platform::system_error("could not start the standard-input reader", errno));
    platform::UniqueFd wake_reader(wake[0]);
    platform::UniqueFd wake_writer(wake[1]);
    auto [sender, receiver] = velmox_core::record::event_channel<bool>();
    std::thread reader;
    try {
        reader = std::thread([sender = std::move(sender), wake = wake_reader.get()]() mutable {
            pollfd watched[] = { { STDIN_FILENO, POLLIN, 0 }, { wake, POLLIN, 0 } };
            char byte = 0;
            while (true) {
                if (::poll(watched, 2, -1) < 0) {
                    if (errno == EINTR)
                        continue;
                    break;
                }
                if (watched[1].revents != 0)
                    break;
                auto const got = ::read(STDIN_FILENO, &byte, 1);
                if (got < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                if (got <= 0 || byte == '\n')
                    break;
            }
            sender.send(true);
        });
    } catch (std::system_error const& error) {
        return fail("could not start the standard-input reader", Error { error.what(), {} });
    }
    while (!stop_requested && std::holds_alternative<velmox_core::record::ChannelEmpty>(receiver.try_receive())) {
        velmox_core::capture::pump_appkit_for(event_slice);
        recording.sample_pointer();
    }
    (void)platform::write_all(wake_writer.get(), std::string_view("x"));
    reader.join();
    return {};
}

static void wait_for_duration(velmox_core::record::Recording& recording, Overlay* overlay, std::chrono::nanoseconds duration,
    bool const& stop_requested)
{
    auto const deadline = Clock::now() + duration;
    std::optional<std::chrono::seconds::rep> shown_second;
    for (auto now = Clock::now(); now < deadline && !stop_requested; now = Clock::now()) {
        velmox_core::capture::pump_appkit_for(std::min<std::chrono::nanoseconds>(deadline - now, event_slice));
        recording.sample_pointer();
        if (!overlay || !overlay->shared()->state.recording)
            continue;
        auto const second = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - recording.started()).count();
        if (second != shown_second) {
            shown_second = second;
            overlay->shared()->redraw_toolbar();
        }
    }
}

// Without its X display the toolkit cannot go on, so the process ends from inside Xlib's
// handler: the movie is finalised as far as it was recorded and the user told where it is.
static void end_after_display_lost(velmox_core::record::Recording& recording)
{
    auto const movie = recording.salvage();
    std::fflush(stdout);
    if (movie)
        fmt::print(stderr, "Error: the X display closed during the recording; what was recorded is in {}\n", movie->string());
    else
        fmt::print(stderr, "Error: the X display closed during the recording\n");
    std::fflush(stderr);
    // The toolkit's exit handlers would talk to the display that is gone.
    ::_exit(1);
}

// Points the toolkit's loss of its display at one running recording, for as long as it lives.
class DisplayLossWatch {
public:
    explicit DisplayLossWatch(velmox_core::record::Recording& recording)
    {
        platform::on_display_lost([&recording] { end_after_display_lost(recording); });
    }
    ~DisplayLossWatch() { platform::on_display_lost({}); }
    DisplayLossWatch(DisplayLossWatch const&) = delete;
    DisplayLossWatch& operator=(DisplayLossWatch const&) = delete;
};

// The movie as a file: a GIF beside it when asked, the clipboard, the user's script.
static Result<> deliver_movie(fs::path const& movie, Rect const& rect, cli::Record const& options)
{
    auto file = movie;
    if (options.gif) {
        print_line("converting to GIF...");
        // Written under a hidden name, so that a killed conversion leaves no broken GIF the
        // user could open; named only when finished. The movie's name was free, but a GIF
        // of the same stem may be the user's.
        auto const wanted = fs::path(movie).replace_extension("gif");
        auto const temporary = velmox_core::output::hidden_temporary_path(wanted.parent_path(), "gif");
        velmox_core::gif::GifOptions gif { .width = gif_max_width, .fps = gif_fps, .loops = 0 };
        auto const engine = TRY(media_engine());
        if (auto converted = velmox_core::gif::from_video(engine, movie, temporary, gif); !converted) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return fail(std::move(converted).error());
        }
        file = TRY(velmox_core::output::publish_as_free(temporary, [&] { return free_output_path(wanted); }));
        print_line(fmt::format("saved {} ({} MB)", file.string(), megabytes(file)));
    }
    if (!options.no_clipboard) {
        TRY(velmox_core::output::copy_file_url_to_clipboard(file));
        print_line("copied file to clipboard");
    }
    if (!options.script)
        return {};
    auto result = TRY(velmox_core::output::run_script(*options.script, file, rect, options.gif ? "gif" : "mp4"));
    if (!velmox_core::text::trim_white_space(result.standard_output).empty())
        print_to(stdout, result.standard_output);
    if (!velmox_core::text::trim_white_space(result.standard_error).empty())
        print_to(stderr, result.standard_error);
    return delivery::script_outcome(result);
}

static Result<> file_in_library(fs::path const& movie, PixelSize size, CaptureMetadata const& metadata)
{
    auto library = TRY(delivery::open_library());
    auto entry = TRY(library.add_file_with_metadata(movie, true, size.width, size.height, metadata));
    delivery::cache_video_poster(library, entry);
    print_line(fmt::format("filed {} — opening the editor", entry.id));
    return open_editor_on_recording(library);
}

Result<> record_session(Rect const& rect, std::optional<Overlay> overlay, cli::Record const& options)
{
    std::optional<std::chrono::nanoseconds> duration;
    if (options.duration)
        duration = TRY(checked_duration(*options.duration));

    // The pointer track needs the GUI toolkit, whose start can take a second (it looks for
    // the accessibility bus); started here, that second is not in the movie's first frames.
    velmox_core::appkit::finish_launching_once();

    auto const displays = velmox_core::display::active_displays();
    std::vector<std::uint32_t> excluded;
    std::optional<CaptureMetadata> metadata;
    if (overlay) {
        excluded = overlay->shared()->window_ids();
        metadata = TRY(delivery::capture_context(overlay->capture_context(rect)));
    }
    auto const size = even(pixel_size(rect, displays));

    fs::path target;
    if (options.out) {
        target = *options.out;
    } else {
        auto const name = TRY(delivery::render_file_name("mp4", size.width, size.height, metadata));
        target = TRY(delivery::screenshot_directory()) / name;
    }
    auto const movie_path = TRY(free_output_path(target));

    velmox_core::record::RecordRequest request {
        .excluded_window_ids = std::move(excluded),
        .rect = rect,
        .fps = options.fps,
        .shows_cursor = !options.no_cursor,
        .captures_audio = options.audio,
        .codec = velmox_core::record::VideoCodec::H264,
        .container = velmox_core::record::Container::Mp4,
    };

    std::optional<velmox_core::presenter::PresenterRecording> presenter;
    if (options.presenter) {
        auto const camera_path = TRY(free_output_path(fs::path(movie_path).replace_extension("presenter.mov")));
        auto camera = TRY(velmox_core::presenter::start(camera_path));
        presenter.emplace(std::move(camera));
    }
    // Ctrl-C, kill and a closed terminal stop the take as Enter does; a signal that comes
    // while the recording starts stops it as soon as it runs.
    bool stop_requested = false;
    std::optional<platform::StopSignalWatch> stop_signals;
    stop_signals.emplace([&] {
        stop_requested = true;
        if (overlay)
            overlay->shared()->state.outcome.action = OverlayAction::Cancel;
    });
    // A failure here drops the presenter recording, which stops it and removes its file.
    auto recording = TRY(velmox_core::record::start(request, movie_path, displays));
    std::optional<DisplayLossWatch> display_loss;
    display_loss.emplace(recording);
    std::chrono::nanoseconds camera_lead { 0 };
    if (presenter)
        camera_lead = std::max<std::chrono::nanoseconds>(recording.started() - presenter->started(), camera_lead);
    recording.sample_pointer();

    print_line(fmt::format("recording {:.0f}×{:.0f} at {}fps{} → {}", rect.width, rect.height, options.fps,
        presenter ? " with camera + microphone" : "", movie_path.string()));

    if (duration) {
        if (overlay)
            overlay->begin_recording();
        print_line(fmt::format("stopping in {}s", cli::shortest_decimal(*options.duration)));
        wait_for_duration(recording, overlay ? &*overlay : nullptr, *duration, stop_requested);
    } else if (overlay) {
        overlay->begin_recording();
        print_line("click ■ in the toolbar (or press Esc) to stop");
        if (!stop_requested)
            (void)overlay->run();
    } else {
        print_line("press Enter to stop");
        TRY(wait_for_enter(recording, stop_requested));
    }

    auto const elapsed = std::chrono::duration<double>(Clock::now() - recording.started()).count();
    auto const movie = TRY(std::move(recording).stop());
    display_loss.reset();
    stop_signals.reset();

    if (presenter) {
        auto const camera = TRY(std::move(*presenter).stop());
        presenter.reset();
        print_line("composing camera + microphone...");
        auto const engine = TRY(media_engine());
        TRY(velmox_core::video::flatten_presenter(engine, movie, camera, size.width, size.height, camera_lead,
            options.audio ? velmox_core::video::MixSystemAudio::Yes : velmox_core::video::MixSystemAudio::No));
        std::error_code error;
        if (!fs::remove(camera, error) && error)
            log::warn(log_target, "could not remove presenter companion {}: {}", camera.string(), error.message());
    }

    if (overlay) {
        std::move(*overlay).dismiss();
        overlay.reset();
    }

    print_line(fmt::format("recorded {:.1f}s ({} MB)", elapsed, megabytes(movie)));

    if (!options.out && !options.script && !options.gif)
        return file_in_library(movie, size, metadata.value_or(CaptureMetadata {}));
    return deliver_movie(movie, rect, options);
}

}
