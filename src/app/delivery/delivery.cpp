#include "app/delivery/delivery.hpp"

#include "app/delivery/editor.hpp"

#include "core/config/directories.hpp"
#include "core/config/preferences.hpp"
#include "core/encode/png.hpp"
#include "core/encode/still.hpp"
#include "core/filename/filename.hpp"
#include "core/library/files.hpp"
#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "core/output/clipboard.hpp"
#include "core/output/replace.hpp"
#include "core/output/script.hpp"
#include "core/output/unique.hpp"
#include "core/text/unicode.hpp"
#include "core/thumbnail/thumbnail.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fmt/core.h>
#include <functional>
#include <future>
#include <system_error>
#include <utility>
#include <vector>

namespace velmox::delivery {

namespace fs = std::filesystem;
using velmox_core::config::Preferences;
using velmox_core::display::Rect;

static constexpr char const* log_target = "velmox::delivery";
static constexpr std::uint32_t thumbnail_max_dimension = 480;

static void print_line(std::string_view line)
{
    fmt::print("{}\n", line);
    std::fflush(stdout);
}

// The editor on the new capture, the newest of the library. Closed without a save, the
// capture still goes where the command line asked.
static Result<> edit_capture(Library& library, cli::Delivery const& delivery, std::function<Result<>()> const& deliver_as_taken)
{
    auto const outcome = TRY(open_editor(library, {}, delivery));
    if (TRY(editor_follow_up(outcome)) || outcome.saves > 0)
        return {};
    print_line("closed without saving — delivering the capture as taken");
    return deliver_as_taken();
}

// The library's own failures ("database is locked", "file is not a database") name no
// file, so adding says which database it was.
static Result<std::pair<Library, Entry>> file_still(Result<Library> opened, std::span<std::uint8_t const> png,
    std::uint32_t width, std::uint32_t height, CaptureMetadata const& metadata)
{
    auto library = TRY(std::move(opened));
    auto entry = TRY_CONTEXT(library.add_with_provenance(png, width, height, metadata, std::nullopt,
                                 velmox_core::filename::OffsetDateTime::now_local()),
        fmt::format("could not add the capture to {}", velmox_core::library::persistence::database_path(library.dir).string()));
    return std::pair { std::move(library), std::move(entry) };
}

// What deliver_file does before the script: the clipboard, then the file under --out.
struct Placed {
    std::vector<std::string> notes;
    std::optional<fs::path> saved;
};

// Whether place_file records the file under --out in the library itself, or leaves that to a
// caller that holds the library open anyway (opening it again costs a scan of every row).
enum class RecordExport { Now, Later };

static Result<Placed> place_file(std::span<std::uint8_t const> png, cli::Delivery const& delivery, RecordExport record = RecordExport::Now);
static void record_exported_file(Library& library, std::filesystem::path const& path);

// A still the library could not take exists only in memory. Where the user asked for it
// (--out, --clipboard, or the clipboard by default) it is still delivered, so a damaged or
// busy library costs no capture; the command fails all the same and says where it went.
// The upload script is left out: it runs on filed captures, and this one failed.
static Result<> deliver_unfiled(cli::Delivery const& delivery, std::function<Result<Placed>()> const& place, Error library_error)
{
    if (!delivery.out && !delivery.clipboard && delivery.script)
        return fail(std::move(library_error));
    auto placed = place();
    if (!placed) {
        return fail(fmt::format("could not file the capture in the library, nor deliver it: {}", placed.error().full()),
            std::move(library_error));
    }
    auto const summary = join_notes(placed->notes);
    print_line(summary);
    return fail(fmt::format("could not file the capture in the library — delivered anyway: {}", summary), std::move(library_error));
}

static void store_thumbnail(Library& library, Entry const& entry, Result<velmox_core::thumbnail::GeneratedThumbnail> thumbnail);
static Result<std::string> run_script_after(Placed placed, std::span<std::uint8_t const> png, cli::Delivery const& delivery,
    Rect const& rect, std::uint32_t width, std::uint32_t height, CaptureMetadata const& metadata);

static void print_captured(velmox_core::capture::StillCapture const& capture, std::uint64_t elapsed_ms, std::size_t png_bytes)
{
    print_line(fmt::format("captured {:.0f}×{:.0f} pt → {}×{} px (scale {:.3f}) in {} ms, {} KB", capture.rect.width,
        capture.rect.height, capture.image.width, capture.image.height, capture.scale, elapsed_ms, png_bytes / 1024));
}

Result<> deliver_capture(velmox_core::capture::StillCapture const& capture, cli::Delivery const& delivery,
    std::uint64_t elapsed_ms, bool open_editor_default, CaptureMetadata const& metadata)
{
    auto const width = capture.image.width;
    auto const height = capture.image.height;
    // The thumbnail comes from the pixels alone. It is made where it is stored, on the
    // filing helper while the clipboard and --out are served: a thread of its own while the
    // capture is encoded costs more processor time than it saves.
    auto thumbnail = std::async(std::launch::deferred,
        [&image = capture.image] { return velmox_core::thumbnail::generate_still_image(image, thumbnail_max_dimension); });
    // Opening the library reads every row (a damaged one fails the filing), which a library of
    // years takes a while to do: it is done while the capture is encoded.
    auto opening = std::async(std::launch::async | std::launch::deferred, open_library);
    auto png = TRY(velmox_core::encode::encode_still(capture.image, velmox_core::encode::StillFormat::Png));
    // Whoever built the metadata, a window title reaches the library only when allowed.
    auto const filtered = TRY(capture_context(metadata));
    auto const file = [&]() -> Result<std::pair<Library, Entry>> {
        auto filed = TRY(file_still(opening.get(), png, width, height, filtered));
        store_thumbnail(filed.first, filed.second, thumbnail.get());
        return filed;
    };

    bool const editor = delivery.annotate || (open_editor_default && !delivery.no_annotate);
    if (editor) {
        auto filed = file();
        if (!filed)
            return deliver_unfiled(delivery, [&] { return place_file(png, delivery); }, std::move(filed).error());
        auto& [library, entry] = *filed;
        print_captured(capture, elapsed_ms, png.size());
        CaptureMetadata const stored { entry.source_app, entry.window_title, entry.source_window_id };
        return edit_capture(library, delivery, [&]() -> Result<> {
            print_line(TRY(deliver_file(png, delivery, capture.rect, entry.width, entry.height, stored)));
            return {};
        });
    }

    // Without the editor, the clipboard and --out do not wait for the library: its files,
    // rows and thumbnail are written and synced on a helper while they are. What a user sees
    // keeps its order: the script runs on a filed capture only, and the lines come as before.
    auto filing = std::async(std::launch::async | std::launch::deferred, file);
    auto placed = place_file(png, delivery, RecordExport::Later);
    auto filed = filing.get();
    if (placed && placed->saved) {
        if (filed)
            record_exported_file(filed->first, *placed->saved);
        else
            record_exported_file(*placed->saved);
    }
    if (!filed)
        return deliver_unfiled(delivery, [&] { return std::move(placed); }, std::move(filed).error());
    auto const& entry = filed->second;
    print_captured(capture, elapsed_ms, png.size());
    if (!placed)
        return fail(std::move(placed).error());
    CaptureMetadata const stored { entry.source_app, entry.window_title, entry.source_window_id };
    print_line(TRY(run_script_after(std::move(*placed), png, delivery, capture.rect, entry.width, entry.height, stored)));
    return {};
}

Result<std::pair<fs::path, std::string>> out_location(fs::path const& out)
{
    auto const name = out.filename().string();
    if (name.empty() || name == "." || name == ".." || velmox_core::text::to_utf8_lossy(name) != name)
        return fail("--out needs a filename");
    auto folder = out.parent_path();
    if (folder.empty()) {
        std::error_code error;
        folder = fs::current_path(error);
        if (error)
            return fail("could not read the current directory", Error(error.message()));
    }
    return std::pair { std::move(folder), name };
}

Result<> script_outcome(velmox_core::output::ScriptResult const& result)
{
    if (result.timed_out)
        return fail(fmt::format("script timed out after {} s", velmox_core::output::default_script_time_limit.count()));
    if (result.exit_code == 0)
        return {};
    auto const status = result.exit_code ? fmt::format("Some({})", *result.exit_code) : std::string("None");
    return fail(fmt::format("script exited with status {}", status));
}

static bool is_blank(std::string_view text)
{
    return velmox_core::text::trim_white_space(text).empty();
}

Result<> run_delivery_script(std::string_view script, fs::path const& file, Rect const& rect, std::string_view file_type,
    std::vector<std::string>& notes)
{
    auto const result = TRY(velmox_core::output::run_script(script, file, rect, file_type));
    if (!is_blank(result.standard_error)) {
        std::fwrite(result.standard_error.data(), 1, result.standard_error.size(), stderr);
        std::fflush(stderr);
    }
    TRY(script_outcome(result));
    if (auto url = result.url()) {
        TRY(velmox_core::output::copy_text_to_clipboard(*url));
        notes.push_back(std::move(*url));
    } else if (auto const output = velmox_core::text::trim_white_space(result.standard_output); !output.empty()) {
        notes.emplace_back(output);
    }
    return {};
}

std::string join_notes(std::vector<std::string> const& notes)
{
    if (notes.empty())
        return std::string("done");
    std::string summary;
    for (auto const& note : notes) {
        if (!summary.empty())
            summary += summary_separator;
        summary += note;
    }
    return summary;
}

// The format a file name asks for by its extension, in any case; PNG for any other name.
static std::optional<velmox_core::encode::StillFormat> format_named_by(std::string_view name)
{
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    std::string extension(name.substr(dot + 1));
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    using velmox_core::encode::StillFormat;
    if (extension == "jpg" || extension == "jpeg")
        return StillFormat::Jpeg;
    if (extension == "tif" || extension == "tiff")
        return StillFormat::Tiff;
    if (extension == "heic" || extension == "heif")
        return StillFormat::Heic;
    return std::nullopt;
}

// A file named like a JPEG must hold one: the PNG is encoded again in the format its name asks for.
static Result<std::vector<std::uint8_t>> encoded_as_named(std::span<std::uint8_t const> png, std::string_view name)
{
    auto const format = format_named_by(name);
    if (!format)
        return std::vector<std::uint8_t>(png.begin(), png.end());
    auto const image = TRY(velmox_core::encode::decode_png(png));
    return velmox_core::encode::encode_still(image, *format);
}

static Result<Placed> place_file(std::span<std::uint8_t const> png, cli::Delivery const& delivery, RecordExport record)
{
    Placed placed;
    if (delivery.clipboard || (!delivery.out && !delivery.script)) {
        TRY(velmox_core::output::copy_png_to_clipboard(png));
        placed.notes.emplace_back("copied to clipboard");
    }
    if (delivery.out) {
        auto [folder, name] = TRY(out_location(*delivery.out));
        auto const encoded = TRY(encoded_as_named(png, name));
        if (delivery.existing_out == cli::ExistingOut::Replace) {
            TRY(velmox_core::output::replace_file(*delivery.out, encoded));
            placed.saved = *delivery.out;
        } else {
            placed.saved = TRY(velmox_core::output::save_unique(folder, name, encoded));
        }
        if (record == RecordExport::Now)
            record_exported_file(*placed.saved);
        placed.notes.push_back(fmt::format("saved {}", placed.saved->string()));
    }
    return placed;
}

// The script of deliver_file, on the saved file or else on a temporary copy; its notes follow
// the others.
static Result<std::string> run_script_after(Placed placed, std::span<std::uint8_t const> png, cli::Delivery const& delivery,
    Rect const& rect, std::uint32_t width, std::uint32_t height, CaptureMetadata const& metadata)
{
    auto& notes = placed.notes;
    if (delivery.script) {
        std::optional<fs::path> temporary;
        if (!placed.saved) {
            auto name = TRY(render_file_name("png", width, height, metadata));
            std::error_code error;
            auto folder = fs::temp_directory_path(error);
            if (error)
                return fail("could not find the temporary directory", Error(error.message()));
            temporary = TRY(velmox_core::output::save_unique(folder, name, png));
        }
        auto const& file = placed.saved ? *placed.saved : *temporary;
        auto ran = run_delivery_script(*delivery.script, file, rect, "png", notes);
        if (temporary) {
            std::error_code ignored;
            fs::remove(*temporary, ignored);
        }
        TRY(std::move(ran));
    }
    return join_notes(notes);
}

Result<std::string> deliver_file(std::span<std::uint8_t const> png, cli::Delivery const& delivery, Rect const& rect,
    std::uint32_t width, std::uint32_t height, CaptureMetadata const& metadata)
{
    auto placed = TRY(place_file(png, delivery));
    return run_script_after(std::move(placed), png, delivery, rect, width, height, metadata);
}

static Result<std::string> copy_link(std::filesystem::path const& saved, std::string_view url,
    std::optional<std::string> const& title)
{
    auto link = format_link(url, title);
    TRY(velmox_core::output::copy_text_to_clipboard(link.text));
    return fmt::format("{}\nCopied {} · saved {}", url, link.label, saved.string());
}

Result<std::string> run_upload_command(std::filesystem::path const& saved, std::string_view file_type, Rect const& rect,
    std::string_view command, std::optional<std::string> const& title)
{
    if (is_blank(command))
        return fail("upload command is empty — configure it with the ⚙ button");
    auto result = TRY(velmox_core::output::run_script(command, saved, rect, file_type));
    if (result.exit_code != 0)
        return fail(fmt::format("upload command failed: {}", velmox_core::text::trim_white_space(result.standard_error)));
    auto url = result.url();
    if (!url)
        return fail("upload command did not print a single URL");
    return copy_link(saved, *url, title);
}

Result<std::string> copy_url(std::filesystem::path const& saved, std::string_view share_url,
    std::optional<std::string> const& title)
{
    return copy_link(saved, share_url, title);
}

CopiedLink format_link(std::string_view url, std::optional<std::string> const& title)
{
    auto const trimmed = title ? velmox_core::text::trim_white_space(*title) : std::string_view {};
    if (trimmed.empty())
        return { std::string(url), "URL" };
    std::string escaped;
    for (char c : trimmed) {
        if (c == '\\' || c == '[' || c == ']')
            escaped += '\\';
        escaped += c;
    }
    return { fmt::format("![{}]({})", escaped, url), "Markdown image" };
}

Result<CaptureMetadata> capture_context(CaptureMetadata metadata)
{
    auto preferences = TRY(Preferences::load());
    if (!preferences.privacy.include_window_titles)
        metadata.window_title.reset();
    return metadata;
}

Result<std::string> render_file_name(std::string_view extension, std::uint32_t width, std::uint32_t height,
    std::optional<CaptureMetadata> const& metadata)
{
    auto preferences = TRY(Preferences::load());
    velmox_core::filename::TemplateContext context {
        .captured_at = velmox_core::filename::OffsetDateTime::now_local(),
        .extension = std::string(extension),
        .application = metadata ? metadata->source_app : std::nullopt,
        .window_title = metadata ? metadata->window_title : std::nullopt,
        .hash = std::nullopt,
        .width = width,
        .height = height,
    };
    return velmox_core::filename::render(preferences.filename_template, context);
}

Result<std::filesystem::path> screenshot_directory()
{
    auto preferences = TRY(Preferences::load());
    if (preferences.delivery.output_directory)
        return *preferences.delivery.output_directory;
    return velmox_core::config::default_screenshot_directory();
}

void record_exported_file(std::filesystem::path const& path)
{
    auto recorded = [&]() -> Result<> {
        auto library = TRY(Library::open_deferred());
        return library.record_exported_file(path);
    }();
    if (!recorded)
        log::warn(log_target, "could not record export {}: {}", path.string(), recorded.error().full());
}

static void record_exported_file(Library& library, std::filesystem::path const& path)
{
    if (auto recorded = library.record_exported_file(path); !recorded)
        log::warn(log_target, "could not record export {}: {}", path.string(), recorded.error().full());
}

Result<Library> open_library()
{
    auto preferences = TRY(Preferences::load());
    auto library = TRY(Library::open_deferred());
    library.retention = preferences.retention;
    return library;
}

static void store_thumbnail(Library& library, Entry const& entry, Result<velmox_core::thumbnail::GeneratedThumbnail> thumbnail)
{
    auto stored = [&]() -> Result<> {
        if (!thumbnail)
            return fail(thumbnail.error());
        TRY(library.store_thumbnail(entry.id, thumbnail->png, thumbnail->width, thumbnail->height));
        return {};
    }();
    if (!stored)
        log::warn(log_target, "could not cache thumbnail for {}: {}", entry.id, stored.error().full());
}

void store_still_thumbnail(Library& library, Entry const& entry, velmox_core::Image const& image)
{
    store_thumbnail(library, entry, velmox_core::thumbnail::generate_still_image(image, thumbnail_max_dimension));
}

void store_still_thumbnail(Library& library, Entry const& entry, std::span<std::uint8_t const> encoded)
{
    store_thumbnail(library, entry, velmox_core::thumbnail::generate_still_bytes(encoded, thumbnail_max_dimension));
}

void store_still_thumbnail(Library& library, Entry const& entry, velmox_core::thumbnail::GeneratedThumbnail thumbnail)
{
    store_thumbnail(library, entry, std::move(thumbnail));
}

void cache_video_poster(Library& library, Entry const& entry)
{
    auto stored = [&]() -> Result<> {
        auto const movie = TRY(velmox_core::library::files::checked_library_path(library.dir, entry.file));
        auto poster = TRY(velmox_core::thumbnail::generate_video(movie, thumbnail_max_dimension));
        TRY(library.store_thumbnail(entry.id, poster.png, poster.width, poster.height));
        return {};
    }();
    if (!stored)
        log::warn(log_target, "could not cache video poster for {}: {}", entry.id, stored.error().full());
}

}
