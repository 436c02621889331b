#include "core/update/update.hpp"

#include "core/config/directories.hpp"
#include "core/config/file_io.hpp"
#include "core/config/write_atomically.hpp"
#include "core/json/json.hpp"
#include "core/text/unicode.hpp"
#include "platform/log.hpp"

#include <array>
#include <fmt/core.h>
#include <fstream>
#include <iterator>

namespace velmox_core::update {

static constexpr std::string_view log_target = "velmox_core::update";
static constexpr std::string_view file_name = "update-state.json";

static constexpr std::array<json::Variant<UpdatePhase>, 8> phases { {
    { "unavailable", UpdatePhase::Unavailable },
    { "idle", UpdatePhase::Idle },
    { "checking", UpdatePhase::Checking },
    { "current", UpdatePhase::Current },
    { "available", UpdatePhase::Available },
    { "downloading", UpdatePhase::Downloading },
    { "ready", UpdatePhase::Ready },
    { "error", UpdatePhase::Error },
} };

std::string_view phase_name(UpdatePhase phase)
{
    for (auto const& variant : phases) {
        if (variant.value == phase)
            return variant.name;
    }
    return "idle";
}

UpdateState fallback_state(Updater updater)
{
    UpdateState state;
    state.current = current_application_build();
    state.phase = updater == Updater::Present ? UpdatePhase::Idle : UpdatePhase::Unavailable;
    return state;
}

static velmox::Result<ApplicationBuild> read_build(json::Value const& value)
{
    static constexpr std::string_view fields[] = { "version", "build" };
    auto const record = TRY(json::Record::read(value, { "struct ApplicationBuild", fields }));
    auto version = TRY(record.string("version"));
    auto build = TRY(record.string("build"));
    return ApplicationBuild { std::move(version), std::move(build) };
}

static velmox::Result<UpdateState> parse_snapshot(std::string_view text)
{
    auto const value = TRY(json::parse(text, { .duplicates = json::Duplicates::Keep }));
    static constexpr std::string_view fields[] = { "current", "available", "phase", "automaticallyDownloads", "error" };
    auto const record = TRY(json::Record::read(value, { "struct UpdateState", fields }));
    UpdateState state;
    auto const* current = TRY(record.required("current"));
    state.current = TRY(read_build(*current));
    if (auto const* available = record.field("available"); available && !available->is_null())
        state.available = TRY(read_build(*available));
    state.phase = TRY(record.variant<UpdatePhase>("phase", phases));
    state.automatically_downloads = TRY(record.boolean("automaticallyDownloads"));
    state.error = TRY(record.optional_string("error"));
    return state;
}

static std::optional<std::string> read_file(std::filesystem::path const& file)
{
    // Reading a directory through a stream throws instead of failing.
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
        return std::nullopt;
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad())
        return std::nullopt;
    return content;
}

std::filesystem::path update_state_path()
{
    if (auto directory = config::app_support_dir())
        return *directory / file_name;
    std::error_code error;
    auto current = std::filesystem::current_path(error);
    return error ? std::filesystem::path(file_name) : current / file_name;
}

UpdateState read_update_state()
{
    return read_update_state(update_state_path(), embedded_updater_available() ? Updater::Present : Updater::Absent);
}

UpdateState read_update_state(std::filesystem::path const& file, Updater updater)
{
    auto fallback = fallback_state(updater);
    if (updater == Updater::Absent)
        return fallback;
    auto const text = read_file(file);
    if (!text)
        return fallback;
    auto snapshot = parse_snapshot(*text);
    if (!snapshot) {
        velmox::log::warn(log_target, "could not read the local update status snapshot: {}", snapshot.error().full());
        return fallback;
    }
    // A snapshot of another build was written before an update was installed; it says
    // nothing about this one.
    if (snapshot->current != fallback.current)
        return fallback;
    return std::move(*snapshot);
}

static bool valid_utf8(std::string_view text)
{
    return text::to_utf8_lossy(text) == text;
}

void write_application_build_record(json::Writer& writer, ApplicationBuild const& build)
{
    writer.begin_object();
    writer.member("version", build.version);
    writer.member("build", build.build);
    writer.end_object();
}

void write_update_state_record(json::Writer& writer, UpdateState const& state)
{
    writer.begin_object();
    writer.key("current");
    write_application_build_record(writer, state.current);
    writer.key("available");
    if (state.available)
        write_application_build_record(writer, *state.available);
    else
        writer.null();
    writer.member("phase", phase_name(state.phase));
    writer.member("automaticallyDownloads", state.automatically_downloads);
    writer.member("error", state.error);
    writer.end_object();
}

velmox::Result<std::string> serialize_update_state(UpdateState const& state)
{
    std::vector<std::string_view> texts { state.current.version, state.current.build };
    if (state.available) {
        texts.push_back(state.available->version);
        texts.push_back(state.available->build);
    }
    if (state.error)
        texts.push_back(*state.error);
    for (auto const text : texts) {
        if (!valid_utf8(text))
            return velmox::fail("could not serialize update state", velmox::Error { "text is not valid UTF-8", {} });
    }

    std::string out;
    out.reserve(128);
    json::Writer writer(out);
    write_update_state_record(writer, state);
    return out;
}

velmox::Result<> write_update_state(UpdateState const& state)
{
    // Whoever creates the application support directory makes it private.
    if (config::app_support_dir())
        TRY(config::create_app_support_dir());
    return write_update_state(state, update_state_path());
}

velmox::Result<> write_update_state(UpdateState const& state, std::filesystem::path const& file)
{
    if (auto const directory = file.parent_path(); !directory.empty()) {
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (error)
            return velmox::fail(fmt::format("could not create {}", config::shown(directory)), velmox::Error { error.message(), {} });
    }
    auto const content = TRY(serialize_update_state(state));
    return config::write_atomically(file, content);
}

}
