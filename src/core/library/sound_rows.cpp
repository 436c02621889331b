#include "core/library/persistence.hpp"

#include "platform/log.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/core.h>
#include <sys/xattr.h>

// A deferred open checks every row for damage, which a library of years takes a tenth of a
// second to do. The state of the file at which its rows were last known sound is kept in an
// extended attribute of the file itself: SQLite moves the file's change counter on every
// commit of every writer, and a copied or replaced file carries no attribute.
namespace velmox_core::library::persistence {

static constexpr char const* sound_rows_attribute = "user.velmox.sound-rows";

namespace {

struct Snapshot {
    std::int64_t data_version = 0;
    // The change counter and page count of the file; none when writers may leave the
    // counter alone (a write-ahead log).
    std::optional<std::uint64_t> state;
};

}

static std::uint64_t big_endian(std::span<std::uint8_t const> bytes)
{
    std::uint64_t value = 0;
    for (auto byte : bytes)
        value = value << 8 | byte;
    return value;
}

// The data version and the file's state as one read transaction sees them, so that no
// commit falls between the two.
static Result<Snapshot> snapshot(sqlite::Connection& connection)
{
    TRY(connection.execute("BEGIN"));
    auto taken = [&]() -> Result<Snapshot> {
        // The first read takes the shared lock that keeps writers out of the file.
        TRY(connection.query_integer("SELECT count(*) FROM sqlite_schema"));
        Snapshot snapshot { TRY(data_version(connection)), std::nullopt };
        auto const header = TRY(connection.read_file_header());
        bool const rollback_journal = header[18] == 1 && header[19] == 1;
        if (rollback_journal)
            snapshot.state = big_endian(std::span(header).subspan(24, 8));
        return snapshot;
    }();
    (void)connection.execute("COMMIT");
    return taken;
}

static std::string state_text(std::uint64_t state)
{
    return fmt::format("{:016x}", state);
}

bool rows_known_sound(sqlite::Connection& connection, std::filesystem::path const& database)
{
    auto const taken = snapshot(connection);
    if (!taken || !taken->state)
        return false;
    char stored[32] {};
    auto const length = ::getxattr(database.c_str(), sound_rows_attribute, stored, sizeof stored - 1);
    return length > 0 && std::string_view(stored, std::size_t(length)) == state_text(*taken->state);
}

void remember_sound_rows(sqlite::Connection& connection, std::filesystem::path const& database, std::int64_t checked_data_version)
{
    if (connection.in_transaction())
        return;
    // Only for a moment's look: a writer in the middle of a commit makes it give up, not wait.
    if (!connection.set_busy_timeout(0))
        return;
    auto const taken = snapshot(connection);
    // Another connection's commit since the check may have brought a damaged row.
    if (!taken || !taken->state || taken->data_version != checked_data_version)
        return;
    auto const text = state_text(*taken->state);
    if (::setxattr(database.c_str(), sound_rows_attribute, text.data(), text.size(), 0) != 0 && errno != ENOTSUP)
        velmox::log::debug("velmox_core::library", "could not mark {} as checked: {}", database.string(), std::strerror(errno));
}

}
