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
#include <unordered_map>
#include <unistd.h>

namespace velmox_core::library {

static constexpr std::array<std::uint8_t, 8> png_signature { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };

static bool starts_as_png(std::span<std::uint8_t const> bytes)
{
    return bytes.size() >= png_signature.size() && std::ranges::equal(bytes.first(png_signature.size()), png_signature);
}

// Only the signature is read: thumbnails are never decoded here. `path` is taken from
// `directory` (a descriptor, or AT_FDCWD).
static bool file_is_png(int directory, char const* path)
{
    velmox::platform::UniqueFd fd(::openat(directory, path, O_RDONLY | O_CLOEXEC));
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

static bool has_size(domain::Thumbnail const& thumbnail)
{
    return thumbnail.width > 0 && thumbnail.height > 0;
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
    if (has_size(thumbnail) && file_is_png(AT_FDCWD, path.c_str()))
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

Result<std::vector<std::optional<domain::Thumbnail>>> all_thumbnails(Library& library)
{
    auto const& entries = library.entries.list();
    // The list's own positions by id: the rows come in the table's order, and a search of the
    // whole list for each would cost more than the rest of the reading together.
    std::unordered_map<std::string_view, std::size_t> position;
    position.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        position.try_emplace(entries[i].id, i);

    std::vector<std::optional<domain::Thumbnail>> thumbnails(entries.size());
    // Positions that have a row, in the table's order.
    std::vector<std::size_t> stored;
    {
        auto statement = TRY(library.connection.prepare(thumbnail_columns));
        while (TRY(statement.step())) {
            // Only captures in the entry list, as a caller going through that list would look up.
            auto const found = position.find(statement.text(0));
            if (found == position.end())
                continue;
            thumbnails[found->second] = TRY(read_thumbnail_row(statement));
            stored.push_back(found->second);
        }
    }
    for (auto const at : stored)
        TRY(files::check_library_path(thumbnails[at]->file));

    // The reads change nothing, so a few threads share them and the repairs follow here. Each
    // file is opened from the library's directory, whose own path is then not looked up again
    // for each of 100,000 files; were the directory not to open, neither would its files, and
    // they are looked for by their whole paths all the same.
    velmox::platform::UniqueFd directory(::open(library.dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::vector<char> usable(stored.size());
    velmox::platform::in_batches(stored.size(), 512, [&](std::size_t i) {
        auto const& row = *thumbnails[stored[i]];
        if (!has_size(row))
            return;
        usable[i] = directory ? file_is_png(directory.get(), row.file.c_str()) : file_is_png(AT_FDCWD, (library.dir / row.file).c_str());
    });

    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (usable[i])
            continue;
        auto& thumbnail = thumbnails[stored[i]];
        auto const row = std::move(*thumbnail);
        thumbnail.reset();
        auto const path = TRY(files::checked_library_path(library.dir, row.file));
        if (TRY(remove_thumbnail(library, row, path)) == ThumbnailCheck::Changed)
            thumbnail = TRY(library.thumbnail(row.capture_id));
    }
    return thumbnails;
}

}
