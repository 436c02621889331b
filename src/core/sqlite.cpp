/*
 * Wraps SQLite connections, statements and transactions in owning objects that turn result codes
 * into errors with SQLite's own text. Connection methods prepare a single statement, bind its
 * values by position, step it and let it be finalised on return. Statements keep a plain pointer
 * to their connection for error texts, and column values belong to the row last stepped to. A
 * transaction rolls back on destruction unless its commit went through.
 */
#include "core/sqlite.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

namespace velmox_core::sqlite {

// The v2 close tolerates statements that are still alive: SQLite frees the connection when the
// last of them is finalised, so the order of destruction does not matter. Null is accepted.
void ConnectionDeleter::operator()(sqlite3* connection) const
{
    sqlite3_close_v2(connection);
}

void StatementDeleter::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

Result<void> Statement::bind(std::initializer_list<Value> values)
{
    return bind(std::span<Value const>(values.begin(), values.size()));
}

Result<void> Statement::bind(std::span<Value const> values)
{
    // This is the highest parameter index, so a statement using ?5 alone expects five values.
    // Without the check, missing values would silently be bound as NULL.
    int expected = sqlite3_bind_parameter_count(m_statement.get());
    if (static_cast<std::size_t>(expected) != values.size())
        return velmox::fail(fmt::format("statement expects {} parameter(s) but {} were given", expected, values.size()));
    // SQLite counts parameters from 1, but result columns from 0.
    int index = 1;
    for (auto const& value : values)
        TRY(bind_one(index++, value));
    return {};
}

Result<void> Statement::bind_one(int index, Value const& value)
{
    auto* statement = m_statement.get();
    // One branch per type a value can hold, with text as the last. SQLITE_TRANSIENT makes SQLite
    // copy the text before the call returns, so the values need not outlive bind(); the explicit
    // length lets text contain zero bytes.
    int rc = std::visit(
        [&](auto const& held) {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return sqlite3_bind_null(statement, index);
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return sqlite3_bind_int64(statement, index, held);
            else if constexpr (std::is_same_v<T, double>)
                return sqlite3_bind_double(statement, index, held);
            else
                return sqlite3_bind_text64(statement, index, held.data(), held.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        },
        value.get());
    if (rc != SQLITE_OK)
        return velmox::fail(fmt::format("could not bind parameter {}: {}", index, sqlite3_errmsg(m_connection)));
    return {};
}

// True means a row is ready to be read, false that the statement has finished. The next step
// replaces the row.
Result<bool> Statement::step()
{
    int rc = sqlite3_step(m_statement.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return velmox::fail(std::string(sqlite3_errmsg(m_connection)));
}

// Ask before reading the same column as another type: after SQLite has converted a value, its
// reported type is undefined. The optional readers keep to that order.
bool Statement::is_null(int column) const
{
    return sqlite3_column_type(m_statement.get(), column) == SQLITE_NULL;
}

// Strict, where SQLite itself would convert: a stored text '42', a real 3.0 or NULL is an error
// rather than a number.
Result<std::int64_t> Statement::integer(int column) const
{
    if (sqlite3_column_type(m_statement.get(), column) != SQLITE_INTEGER)
        return velmox::fail(fmt::format("column {} is not an integer", column));
    return sqlite3_column_int64(m_statement.get(), column);
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const
{
    if (is_null(column))
        return std::optional<std::int64_t> {};
    return TRY(integer(column));
}

// NULL comes back as an empty string; use optional_text() where the two must be told apart.
std::string Statement::text(int column) const
{
    auto const* bytes = sqlite3_column_text(m_statement.get(), column);
    // Asked after the text so that the length is that of the converted value.
    auto length = sqlite3_column_bytes(m_statement.get(), column);
    if (!bytes)
        return {};
    return std::string(reinterpret_cast<char const*>(bytes), static_cast<std::size_t>(length));
}

std::optional<std::string> Statement::optional_text(int column) const
{
    if (is_null(column))
        return std::nullopt;
    return text(column);
}

// Unlike integer(), this takes SQLite's conversion: NULL reads as 0.0 and an integer as its value
// in floating point.
double Statement::real(int column) const
{
    return sqlite3_column_double(m_statement.get(), column);
}

Result<Connection> Connection::open(std::filesystem::path const& path, OpenMode mode)
{
    // With SQLITE_OPEN_URI a path beginning with "file:" is read as a URI. NOMUTEX leaves out the
    // connection's own locking, so two threads must not use one connection at the same time.
    int flags = mode == OpenMode::ReadWriteCreate
        ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
        : SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Wrapped before the result is checked, since SQLite usually hands out a handle even when
    // opening fails, and that handle must be closed too. Its error text is copied before this
    // happens.
    Connection connection(raw);
    if (rc != SQLITE_OK) {
        // Without a handle, as when memory ran out, only the code itself can be turned into text.
        if (!raw)
            return velmox::fail(std::string(sqlite3_errstr(rc)));
        return velmox::fail(std::string(sqlite3_errmsg(raw)));
    }
    sqlite3_extended_result_codes(raw, 1);
    return connection;
}

// After "SELECT 1;" a rest of " -- done" is accepted, while " SELECT 2" is refused at the S.
static bool only_separators_left(std::string_view tail)
{
    // What may follow the one statement: white space, semicolons and comments.
    std::size_t i = 0;
    while (i < tail.size()) {
        char c = tail[i];
        if (c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (tail.substr(i, 2) == "--") {
            auto end = tail.find('\n', i);
            // A comment that is never ended runs to the end of the text, as it does for SQLite.
            i = end == std::string_view::npos ? tail.size() : end + 1;
            continue;
        }
        if (tail.substr(i, 2) == "/*") {
            auto end = tail.find("*/", i + 2);
            i = end == std::string_view::npos ? tail.size() : end + 2;
            continue;
        }
        return false;
    }
    return true;
}

Result<Statement> Connection::prepare(std::string_view sql)
{
    sqlite3_stmt* raw = nullptr;
    char const* tail = nullptr;
    // The length is passed along, so `sql` needs no terminating zero. `tail` is set to the first
    // byte after the statement that was compiled.
    if (sqlite3_prepare_v2(m_connection.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK)
        return velmox::fail(last_error());
    Statement statement(m_connection.get(), raw);
    // Empty text or a lone comment compiles without an error but yields no statement.
    if (!raw)
        return velmox::fail("statement text holds no statement");
    if (!only_separators_left(std::string_view(tail, sql.data() + sql.size())))
        return velmox::fail("statement text holds more than one statement");
    return statement;
}

Result<void> Connection::execute(std::string_view sql, std::initializer_list<Value> values)
{
    auto statement = TRY(prepare(sql));
    TRY(statement.bind(values));
    // Rows are discarded, so statements that return some can be run here as well; stepping on to
    // the end makes sure the whole statement takes effect.
    while (TRY(statement.step())) { }
    return {};
}

// Reads the first column of the first row and ignores further rows. No row at all is an error, and
// so is a NULL, as with an aggregate over nothing.
Result<std::int64_t> Connection::query_integer(std::string_view sql, std::initializer_list<Value> values)
{
    auto statement = TRY(prepare(sql));
    TRY(statement.bind(values));
    if (!TRY(statement.step()))
        return velmox::fail("query returned no row");
    return TRY(statement.integer(0));
}

// Stops at the first failing statement; what ran before it stays in effect unless the script or
// the caller opened a transaction.
Result<void> Connection::execute_script(std::string_view script)
{
    // sqlite3_exec needs a terminated text; scripts are compiled-in constants.
    std::string text(script);
    char* message = nullptr;
    if (sqlite3_exec(m_connection.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied before the message is freed; it is SQLite's memory and has to go back through
        // sqlite3_free(), which accepts null.
        std::string error = message ? message : last_error();
        sqlite3_free(message);
        return velmox::fail(std::move(error));
    }
    return {};
}

// Sets how long SQLite retries on a locked database before it reports busy; zero or less turns the
// waiting off.
Result<void> Connection::set_busy_timeout(int milliseconds)
{
    if (sqlite3_busy_timeout(m_connection.get(), milliseconds) != SQLITE_OK)
        return velmox::fail(fmt::format("could not set busy timeout: {}", last_error()));
    return {};
}

std::int64_t Connection::changes() const
{
    return sqlite3_changes64(m_connection.get());
}

// Reads the first 100 bytes through SQLite's own file handle. Opening and closing the file
// separately could drop this process's POSIX locks on it. A file shorter than that, such as a new
// empty database, gives a short read and so an error.
Result<std::array<std::uint8_t, 100>> Connection::read_file_header() const
{
    sqlite3_file* file = nullptr;
    // An in-memory database may have a file object without methods, hence the last test.
    if (sqlite3_file_control(m_connection.get(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods)
        return velmox::fail("the database has no file");
    std::array<std::uint8_t, 100> header {};
    if (file->pMethods->xRead(file, header.data(), int(header.size()), 0) != SQLITE_OK)
        return velmox::fail("could not read the database header");
    return header;
}

bool Connection::in_transaction() const
{
    return sqlite3_get_autocommit(m_connection.get()) == 0;
}

std::string Connection::last_error() const
{
    return sqlite3_errmsg(m_connection.get());
}

void rollback_on_drop(Connection& connection)
{
    // Some errors, such as a full disk, make SQLite roll back by itself; a ROLLBACK would then
    // fail for want of a transaction.
    if (!connection.in_transaction())
        return;
    (void)connection.execute("ROLLBACK");
}

// Takes the write lock at once, so a busy database shows up here and not at the first write. If
// BEGIN fails, no Transaction exists and nothing is rolled back.
Result<Transaction> Transaction::immediate(Connection& connection)
{
    TRY(connection.execute("BEGIN IMMEDIATE"));
    return Transaction(connection);
}

// Takes no lock until the first read or write, so a later statement can still fail as busy.
Result<Transaction> Transaction::deferred(Connection& connection)
{
    TRY(connection.execute("BEGIN DEFERRED"));
    return Transaction(connection);
}

Transaction::~Transaction()
{
    if (m_connection)
        rollback_on_drop(*m_connection);
}

Result<void> Transaction::commit()
{
    // Cleared first so that a successful commit leaves the destructor nothing to undo. For that
    // reason commit() must not be called again after it succeeded.
    auto* connection = std::exchange(m_connection, nullptr);
    auto result = connection->execute("COMMIT");
    // A COMMIT refused as busy leaves the transaction open; putting the pointer back allows
    // another try or the rollback on destruction. If SQLite has ended the transaction itself, the
    // pointer stays null.
    if (!result && connection->in_transaction())
        m_connection = connection;
    return result;
}

}
