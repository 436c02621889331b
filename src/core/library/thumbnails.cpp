#include "core/config/file_io.hpp"
#include "core/library/capture_details.hpp"
#include "core/library/files.hpp"
#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "platform/parallel.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fmt/core.h>
#include <limits>
#include <system_error>
#include <unistd.h>

namespace velmox_core::library {

static constexpr std::array<std::uint8_t, 8> png_signature { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };

static bool starts_as_png(std::span<std::uint8_t const> bytes)
{
    return bytes.size() >= png_signature.size() && std::ranges::equal(bytes.first(png_signature.size()), png_signature);
}

// Only the signature is read: thumbnails are never decoded here.
static bool file_is_png(std::filesystem::path const& path)
{
    velmox::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    std::array<std::uint8_t, 8> head {};
    std::size_t got = 0;
    while (got < head.size()) {
        auto count = ::read(fd.get(), head.data() + got, head.size() - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        got += static_cast<std::size_t>(count);
    }
    return starts_as_png(head);
}

Result<domain::Thumbnail> Library::store_thumbnail(std::string_view id, std::span<std::uint8_t const> png, std::uint32_t width,
    std::uint32_t height)
{
    if (width == 0 || height == 0 || !starts_as_png(png))
        return velmox::fail("cannot store an empty thumbnail");
    if (!TRY(persistence::capture_exists(connection, id)))
        return velmox::fail(fmt::format("cannot thumbnail unknown capture {}", id));

    auto relative = fmt::format("thumbnails/{}.thumb-v1.png", config::random_uuid_hex());
    auto path = TRY(files::checked_library_path(dir, relative));
    auto directory = path.parent_path();
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error)
        return velmox::fail(fmt::format("could not create {}", directory.string()), velmox::Error { error.message(), {} });
    TRY(files::protect_path(directory));
    // Written under a hidden name and linked to its own only under the write lock; the hidden
    // name goes once the row is committed. The sweep at open, which holds that lock, so knows
    // a named file whose hidden twin remains for one whose addition died.
    auto staged = TRY(files::stage_library_file(path, png));
    auto updated_at = persistence::now_text();

    auto remove_new = [&] {
        ::unlink(staged.c_str());
        ::unlink(path.c_str());
    };
    auto transaction = sqlite::Transaction::immediate(connection);
    if (!transaction) {
        remove_new();
        return std::unexpected(std::move(transaction).error());
    }
    auto previous = persistence::thumbnail_file(connection, id);
    if (!previous) {
        remove_new();
        return std::unexpected(std::move(previous).error());
    }
    if (auto placed = files::link_staged_file(staged, path); !placed) {
        remove_new();
        return std::unexpected(std::move(placed).error());
    }
    auto recorded = connection.execute(
        "INSERT INTO thumbnails (capture_id, file, width, height, updated_at) VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(capture_id) DO UPDATE SET file = excluded.file, width = excluded.width, height = excluded.height, "
        "updated_at = excluded.updated_at",
        { id, relative, width, height, updated_at });
    if (recorded)
        recorded = transaction->commit();
    if (!recorded) {
        sqlite::rollback_on_drop(connection);
        remove_new();
        return velmox::fail("could not record thumbnail", std::move(recorded).error());
    }
    ::unlink(staged.c_str());
    // The previous file goes only once no committed row names it.
    if (*previous && **previous != relative) {
        if (auto old = files::checked_library_path(dir, **previous))
            ::unlink(old->c_str());
    }
    return domain::Thumbnail { std::string(id), relative, updated_at, width, height };
}

static Result<std::uint32_t> dimension(std::int64_t value, std::string_view message)
{
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
        return velmox::fail(std::string(message));
    return static_cast<std::uint32_t>(value);
}

static constexpr char const* thumbnail_columns = "SELECT capture_id, file, width, height, updated_at FROM thumbnails";

static Result<domain::Thumbnail> read_thumbnail_row(sqlite::Statement const& statement)
{
    domain::Thumbnail thumbnail;
    thumbnail.capture_id = statement.text(0);
    thumbnail.file = statement.text(1);
    auto width = TRY(statement.integer(2));
    auto height = TRY(statement.integer(3));
    thumbnail.width = TRY(dimension(width, "invalid thumbnail width in library database"));
    thumbnail.height = TRY(dimension(height, "invalid thumbnail height in library database"));
    thumbnail.updated_at = statement.text(4);
    return thumbnail;
}

enum class ThumbnailCheck {
    Usable,
    Removed,
    // Another store switched the row between the read and the repair.
    Changed,
};

static bool thumbnail_usable(domain::Thumbnail const& thumbnail, std::filesystem::path const& path)
{
    return thumbnail.width > 0 && thumbnail.height > 0 && file_is_png(path);
}

// Removes the row of a thumbnail that is not usable, and its file with it, so that the caller
// renders the thumbnail again.
static Result<ThumbnailCheck> remove_thumbnail(Library& library, domain::Thumbnail const& thumbnail, std::filesystem::path const& path)
{
    TRY(library.connection.execute("DELETE FROM thumbnails WHERE capture_id = ?1 AND file = ?2", { thumbnail.capture_id, thumbnail.file }));
    if (library.connection.changes() == 0)
        return ThumbnailCheck::Changed;
    ::unlink(path.c_str());
    return ThumbnailCheck::Removed;
}

static Result<ThumbnailCheck> check_thumbnail(Library& library, domain::Thumbnail const& thumbnail)
{
    auto path = TRY(files::checked_library_path(library.dir, thumbnail.file));
    if (thumbnail_usable(thumbnail, path))
        return ThumbnailCheck::Usable;
    return remove_thumbnail(library, thumbnail, path);
}

Result<std::optional<domain::Thumbnail>> Library::thumbnail(std::string_view id)
{
    while (true) {
        std::optional<domain::Thumbnail> thumbnail;
        {
            auto statement = TRY(connection.prepare(fmt::format("{} WHERE capture_id = ?1", thumbnail_columns)));
            TRY(statement.bind({ id }));
            if (!TRY(statement.step()))
                return thumbnail;
            thumbnail = TRY(read_thumbnail_row(statement));
        }
        switch (TRY(check_thumbnail(*this, *thumbnail))) {
        case ThumbnailCheck::Usable:
            return thumbnail;
        case ThumbnailCheck::Removed:
            return std::optional<domain::Thumbnail>();
        case ThumbnailCheck::Changed:
            continue;
        }
    }
}

Result<ByCaptureId<domain::Thumbnail>> all_thumbnails(Library& library)
{
    std::vector<domain::Thumbnail> rows;
    {
        auto statement = TRY(library.connection.prepare(thumbnail_columns));
        while (TRY(statement.step())) {
            // Only captures in the entry list, as a caller going through that list would look up.
            if (!library.entry(statement.text(0)))
                continue;
            auto row = TRY(read_thumbnail_row(statement));
            rows.push_back(std::move(row));
        }
    }
    std::vector<std::filesystem::path> paths;
    paths.reserve(rows.size());
    for (auto const& row : rows) {
        auto path = TRY(files::checked_library_path(library.dir, row.file));
        paths.push_back(std::move(path));
    }
    // One thread reading the first bytes of 100,000 files takes seconds; the reads change
    // nothing, so a few threads share them and the repairs follow here.
    std::vector<char> usable(rows.size());
    velmox::platform::in_batches(rows.size(), 512, [&](std::size_t i) { usable[i] = thumbnail_usable(rows[i], paths[i]); });

    ByCaptureId<domain::Thumbnail> thumbnails;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& row = rows[i];
        if (usable[i]) {
            thumbnails.emplace(row.capture_id, std::move(row));
            continue;
        }
        if (TRY(remove_thumbnail(library, row, paths[i])) != ThumbnailCheck::Changed)
            continue;
        if (auto again = TRY(library.thumbnail(row.capture_id)))
            thumbnails.emplace(row.capture_id, std::move(*again));
    }
    return thumbnails;
}

}
