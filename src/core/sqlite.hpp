#pragma once

#include "platform/error.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace velmox_core {
using velmox::Result;
}

// A thin owner of SQLite connections and statements. Values only ever reach SQL
// through bound parameters; statement texts are fixed by the caller.
namespace velmox_core::sqlite {

struct ConnectionDeleter {
    void operator()(sqlite3*) const; // sqlite3_close_v2, result ignored
};
struct StatementDeleter {
    void operator()(sqlite3_stmt*) const; // sqlite3_finalize
};

// One value bound to a statement parameter. Absent optionals bind NULL.
class Value {
public:
    Value(std::nullptr_t) { }
    Value(std::int64_t value)
        : m_value(value)
    {
    }
    Value(int value)
        : m_value(std::int64_t { value })
    {
    }
    Value(std::uint32_t value)
        : m_value(std::int64_t { value })
    {
    }
    Value(double value)
        : m_value(value)
    {
    }
    Value(std::string_view text)
        : m_value(text)
    {
    }
    Value(std::string const& text)
        : m_value(std::string_view { text })
    {
    }
    Value(char const* text)
        : m_value(std::string_view { text })
    {
    }
    template<typename T>
    Value(std::optional<T> const& value)
    {
        if (value)
            *this = Value(*value);
    }

    // The bound text views must outlive the statement's execution.
    std::variant<std::monostate, std::int64_t, double, std::string_view> const& get() const { return m_value; }

private:
    std::variant<std::monostate, std::int64_t, double, std::string_view> m_value;
};

class Connection;

// A prepared statement, finalised when dropped. Used by one thread at a time.
class Statement {
public:
    // Binds every parameter at once; more or fewer values than the statement has
    // parameters is an error, so a forgotten value never silently becomes NULL.
    Result<void> bind(std::initializer_list<Value> values);
    // The same for a list built at run time (a query with optional conditions).
    Result<void> bind(std::span<Value const> values);

    // Runs to the next row: true when a row is ready, false when the statement is done.
    Result<bool> step();

    bool is_null(int column) const;
    // Fails with "column {} is not an integer" for any other storage class (NULL included).
    Result<std::int64_t> integer(int column) const;
    Result<std::optional<std::int64_t>> optional_integer(int column) const;
    // The column's bytes as text (embedded NUL bytes kept); NULL reads as empty.
    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;
    // The column as a floating-point number (integers converted, NULL reads as 0).
    double real(int column) const;

private:
    friend class Connection;
    Statement(sqlite3* connection, sqlite3_stmt* statement)
        : m_connection(connection)
        , m_statement(statement)
    {
    }
    Result<void> bind_one(int index, Value const& value);

    sqlite3* m_connection;
    std::unique_ptr<sqlite3_stmt, StatementDeleter> m_statement;
};

enum class OpenMode {
    ReadWriteCreate, // read-write, create, URI names, no mutex (0x8046)
    ReadOnly,
};

// One database connection. It is opened without SQLite's internal mutex, so it must
// stay with one thread at a time; every process and thread opens its own.
class Connection {
public:
    // Fails with the SQLite error as message; callers add their context.
    static Result<Connection> open(std::filesystem::path const& path, OpenMode mode);

    // Prepares exactly one statement; trailing text other than white space, comments
    // and semicolons is refused.
    Result<Statement> prepare(std::string_view sql);
    // Prepares, binds, runs to completion and finalises one statement.
    Result<void> execute(std::string_view sql, std::initializer_list<Value> values = {});
    // Runs the first row's first column of one statement as an integer.
    Result<std::int64_t> query_integer(std::string_view sql, std::initializer_list<Value> values = {});
    // Runs a fixed script of several statements (schema scripts only: no parameters).
    Result<void> execute_script(std::string_view script);

    // Rows changed by the last completed INSERT, UPDATE or DELETE of this connection.
    std::int64_t changes() const;

    Result<void> set_busy_timeout(int milliseconds);
    // True while a transaction is open (SQLite is not in autocommit mode).
    bool in_transaction() const;
    std::string last_error() const;

    // The first 100 bytes of the main database file, read through SQLite's own descriptor:
    // closing another descriptor of the file would drop this process's locks on it. Stable
    // only inside a read transaction, while no writer can change them.
    Result<std::array<std::uint8_t, 100>> read_file_header() const;

    sqlite3* raw() const { return m_connection.get(); }

private:
    explicit Connection(sqlite3* connection)
        : m_connection(connection)
    {
    }
    std::unique_ptr<sqlite3, ConnectionDeleter> m_connection;
};

// Runs "ROLLBACK" when the connection is inside a transaction, ignoring its result;
// otherwise does nothing.
void rollback_on_drop(Connection& connection);

// A write transaction that rolls back on every way out of its scope unless committed.
// The connection must outlive it.
class Transaction {
public:
    // "BEGIN IMMEDIATE": takes the write lock now, waiting up to the busy timeout.
    static Result<Transaction> immediate(Connection& connection);
    // "BEGIN DEFERRED": takes the write lock at the first write.
    static Result<Transaction> deferred(Connection& connection);

    Transaction(Transaction&& other) noexcept
        : m_connection(std::exchange(other.m_connection, nullptr))
    {
    }
    Transaction& operator=(Transaction&&) = delete;
    Transaction(Transaction const&) = delete;
    ~Transaction();

    // Runs "COMMIT"; when that fails and leaves the transaction open, dropping rolls back.
    Result<void> commit();

private:
    explicit Transaction(Connection& connection)
        : m_connection(&connection)
    {
    }
    Connection* m_connection;
};

}
