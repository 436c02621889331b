/*
 * Loads the preferences from config.json and repairs the file when its content cannot be used
 * whole. The bytes are read once, parsed, migrated, turned into a record, adjusted for local
 * development and validated, in that order. Where a step finds damage, the untouched bytes go to
 * quarantine_invalid_preferences, which copies them aside before it overwrites the file. Problems
 * with the copy or the rewrite are logged and do not fail the load, so the caller still gets a
 * usable record.
 */
#include "core/config/preferences.hpp"

#include "core/config/directories.hpp"
#include "core/config/file_io.hpp"
#include "core/config/preferences_json.hpp"
#include "core/config/quarantine.hpp"
#include "core/config/url.hpp"
#include "core/config/write_atomically.hpp"
#include "core/json/parse.hpp"
#include "platform/file_io.hpp"
#include "core/text/unicode.hpp"
#include "platform/log.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>
#include <variant>

namespace velmox_core::config {

using velmox::platform::system_error;

namespace fs = std::filesystem;
using velmox::platform::UniqueFd;

static constexpr std::string_view log_target = "velmox_core::config";
static constexpr std::uint16_t development_port = 8787;

// The whole file, or none when it does not exist.
static velmox::Result<std::optional<std::string>> read_bytes(fs::path const& path)
{
    // Takes the error number by value, so that the formatting done for the message cannot change
    // errno before it is reported.
    auto const failure = [&](int error) { return velmox::fail(system_error(fmt::format("could not read {}", shown(path)), error)); };
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return failure(errno);
    }
    std::string bytes;
    char buffer[8192];
    while (true) {
        auto const count = ::read(file.get(), buffer, sizeof buffer);
        // A signal can interrupt the read before a byte has arrived; that is no failure, so the
        // read is repeated.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return failure(errno);
        if (count == 0)
            return std::optional<std::string>(std::move(bytes));
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
}

static std::string utc_timestamp()
{
    auto const now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts {};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &parts);
    return text;
}

// The most recently written quarantine copy of `path`, if any. A directory that cannot be
// listed has none: a copy is then simply made.
static std::optional<fs::path> newest_copy(fs::path const& path, std::string_view prefix)
{
    std::error_code error;
    std::optional<fs::path> newest;
    fs::file_time_type newest_time;
    for (fs::directory_iterator entry(path.parent_path(), error), end; !error && entry != end; entry.increment(error)) {
        auto const name = entry->path().filename().native();
        // An entry whose type cannot be determined is skipped, and the increment that follows sets
        // the error code anew. A failure to read the time below ends the search instead, with the
        // newest copy found so far.
        if (!name.starts_with(prefix) || !entry->is_regular_file(error))
            continue;
        auto const time = entry->last_write_time(error);
        if (error)
            break;
        // Equal times are settled by the greater path, so the result does not depend on the order
        // in which the directory is listed.
        if (!newest || time > newest_time || (time == newest_time && entry->path() > *newest)) {
            newest = entry->path();
            newest_time = time;
        }
    }
    return newest;
}

static bool holds_bytes(fs::path const& path, std::string_view bytes)
{
    std::error_code error;
    // Comparing sizes first spares reading a copy that cannot match.
    if (fs::file_size(path, error) != bytes.size() || error)
        return false;
    auto const content = read_bytes(path);
    return content && *content && **content == bytes;
}

namespace {
struct CopyFailure {
    int error;
};
}

// Creates the copy under the first free name and writes the bytes into it.
static std::variant<fs::path, CopyFailure> write_copy(fs::path const& path, std::string_view bytes)
{
    auto const base = fmt::format("{}.invalid-{}", text::to_utf8_lossy(path.filename().native()), utc_timestamp());
    auto copy = path.parent_path() / base;
    UniqueFd file;
    while (true) {
        // O_EXCL makes the check for a free name and the creation one step, so an existing copy is
        // not overwritten even when two processes get here together. The timestamp counts whole
        // seconds; a second copy within the same second gets a random suffix.
        file = UniqueFd(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (file)
            break;
        if (errno != EEXIST)
            return CopyFailure { errno };
        copy = path.parent_path() / fmt::format("{}-{}", base, random_uuid_hex());
    }
    if (auto error = fill_private_file(std::move(file), copy, bytes))
        return CopyFailure { *error };
    return copy;
}

void quarantine_invalid_preferences(fs::path const& path, std::string_view bytes, Preferences const& repaired)
{
    auto const prefix = fmt::format("{}.invalid-", path.filename().native());
    auto copy = newest_copy(path, prefix);
    // An identical newest copy is reused, so loading the same damaged file again, say because the
    // rewrite below failed, does not pile up copies.
    if (!copy || !holds_bytes(*copy, bytes)) {
        auto written = write_copy(path, bytes);
        if (auto const* failure = std::get_if<CopyFailure>(&written)) {
            velmox::log::warn(log_target, "could not quarantine invalid preferences at {}: {}; using repaired preferences", shown(path), std::generic_category().message(failure->error));
            // Without a copy the file must stay as it is, since it still holds the only record of
            // the user's bytes.
            return;
        }
        copy = std::get<fs::path>(std::move(written));
    }
    velmox::log::warn(log_target, "invalid preferences copied to {}; using repaired preferences", shown(*copy));

    auto content = write_preferences(repaired);
    auto written = content ? write_atomically(path, *content) : velmox::Result<>(std::unexpected(content.error()));
    if (!written)
        velmox::log::warn(log_target, "could not write repaired preferences to {}: {}", shown(path), written.error().full());
}

static bool is_loopback(Host const& host)
{
    switch (host.kind) {
    case HostKind::Domain:
    case HostKind::Opaque: {
        std::string lower = host.text;
        std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return lower == "localhost";
    }
    case HostKind::Ipv4:
        return (host.ipv4 >> 24) == 127;
    case HostKind::Ipv6:
        return host.ipv6 == std::array<std::uint16_t, 8> { 0, 0, 0, 0, 0, 0, 0, 1 };
    case HostKind::None:
    case HostKind::Empty:
        return false;
    }
    return false;
}

// A development setup points the preferences at a service on this machine; it is sent to
// the development origin instead, which passes validation.
static void rewrite_local_development_address(CloudPreferences& cloud)
{
    auto const url = parse_url(cloud.api_base_url);
    if (!url)
        return;
    // A port left out of the address counts as the default of its scheme. Localhost with port 8787
    // is replaced, localhost with port 3000 is kept.
    auto const port = url->port ? url->port : default_port(url->scheme);
    if (port == development_port && is_loopback(url->host))
        cloud.api_base_url = development_api_origin();
}

// What survives a record that fails validation: a cloud section that passes on its own, the
// version (at least the current one) and the members this release does not know.
static Preferences repaired_preferences(Preferences const& loaded)
{
    Preferences repaired;
    if (validate_cloud(loaded.cloud))
        repaired.cloud = loaded.cloud;
    // A version of 0 or 1 is raised to 2, while a 7 written by a later release stays 7.
    repaired.version = std::max(loaded.version, current_preferences_version);
    repaired.other_members = loaded.other_members;
    return repaired;
}

velmox::Result<Preferences> Preferences::load()
{
    auto const path = TRY(app_support_dir()) / "config.json";
    auto const bytes = TRY(read_bytes(path));
    if (!bytes)
        return Preferences {};

    auto parsed = json::parse(*bytes);
    // Well-formed JSON whose top level is not an object, such as an array, counts as damaged too.
    if (!parsed || !parsed->as_object()) {
        Preferences defaults;
        quarantine_invalid_preferences(path, *bytes, defaults);
        return defaults;
    }
    auto document = std::move(*parsed->as_object());
    migrate_legacy_preferences(document);
    auto read = read_preferences(std::move(document));
    for (auto const& member : read.invalid_members)
        velmox::log::warn(log_target, "invalid preferences section {}; using defaults", member);
    auto& preferences = read.preferences;
    // Has to run before validate, so that the rule check sees the replaced address. The change is
    // made in memory; a file that needs no repair is not rewritten.
    rewrite_local_development_address(preferences.cloud);

    if (preferences.validate()) {
        // The record is valid, but some members fell back to defaults. The file is copied and
        // rewritten so that the same warnings do not return at the next load.
        if (!read.invalid_members.empty())
            quarantine_invalid_preferences(path, *bytes, preferences);
        return std::move(preferences);
    }
    auto repaired = repaired_preferences(preferences);
    quarantine_invalid_preferences(path, *bytes, repaired);
    return repaired;
}

}
