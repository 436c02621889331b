/*
 * Exercises the SQLite wrapper against a real database file: preparing and binding statements,
 * transactions, and the counter that reveals commits. Each test gets its own file with one empty
 * table, and tests about locks or foreign commits open a second connection to that file to play
 * another process. Setup calls go through value_or_throw, so an unexpected failure throws and ends
 * the test, while expected failures are kept as results and their messages compared.
 */
#include "core/sqlite.hpp"
#include "core/sqlite_watch.hpp"
#include "library_test_support.hpp"
#include "support/support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velmox_core::sqlite {
namespace {

using velmox_core::library::test::connect;
using velmox_core::library::test::integer;
using velmox_core::library::test::value_or_throw;

// Members are built in order and destroyed in reverse, so the directory exists before the
// connection opens its file and outlives that connection.
class LibrarySqlite : public ::testing::Test {
protected:
    void SetUp() override { value_or_throw(db.execute("CREATE TABLE t (a TEXT, b INTEGER)")); }
    velmox::test::TempDir temp;
    Connection db = connect(temp / "test.sqlite3");
};

TEST_F(LibrarySqlite, StatementTextsAndParametersMustMatch)
{
    struct Case {
        char const* sql;
        char const* error;
    };
    // The first row must be refused as a whole: running only the part before the semicolon would
    // silently ignore the rest.
    Case const cases[] = {
        { "INSERT INTO t VALUES (?, ?); DROP TABLE t", "statement text holds more than one statement" },
        { "  ;  -- nothing", "statement text holds no statement" },
        { "SELEC 1", "near \"SELEC\": syntax error" },
    };
    for (auto const& c : cases) {
        auto prepared = db.prepare(c.sql);
        ASSERT_FALSE(prepared) << c.sql;
        EXPECT_EQ(prepared.error().full(), c.error);
    }
    // Trailing separators and comments are fine.
    EXPECT_TRUE(db.prepare("SELECT 1; -- done\n/* really */ ;"));

    auto too_few = db.execute("INSERT INTO t VALUES (?, ?)", { "x" });
    ASSERT_FALSE(too_few);
    EXPECT_EQ(too_few.error().full(), "statement expects 2 parameter(s) but 1 were given");
    // Too many values are refused just like too few; three are given for two parameters.
    EXPECT_FALSE(db.execute("INSERT INTO t VALUES (?, ?)", { "x", 1, 2 }));
    // A refused call must not have run with some parameters unset, so the table is still empty.
    EXPECT_EQ(integer(db, "SELECT count(*) FROM t"), 0);
}

TEST_F(LibrarySqlite, BoundValuesRoundTripUnchanged)
{
    // The length is given because the constructor would otherwise stop at the zero byte after the
    // first letter. All 21 bytes must come back, quote and SQL text included.
    std::string const with_nul("a\0'; DROP TABLE t; --", 21);
    std::optional<std::string> const absent;
    value_or_throw(db.execute("INSERT INTO t VALUES (?, ?)", { with_nul, absent }));
    auto statement = value_or_throw(db.prepare("SELECT a, b FROM t"));
    ASSERT_TRUE(value_or_throw(statement.step()));
    EXPECT_EQ(statement.text(0), with_nul);
    // There are two layers: the outer result says the read worked, and the empty optional inside
    // says the column was NULL.
    EXPECT_EQ(statement.optional_integer(1).value(), std::nullopt);
    EXPECT_EQ(statement.integer(0).error().full(), "column 0 is not an integer");
}

TEST_F(LibrarySqlite, TransactionsRollBackUnlessCommitted)
{
    {
        // Nothing commits this transaction, so leaving the block has to roll it back and free the
        // connection for the next one.
        auto transaction = value_or_throw(Transaction::immediate(db));
        value_or_throw(db.execute("INSERT INTO t VALUES ('dropped', 1)"));
        EXPECT_TRUE(db.in_transaction());
    }
    EXPECT_FALSE(db.in_transaction());
    {
        auto transaction = value_or_throw(Transaction::deferred(db));
        value_or_throw(db.execute("INSERT INTO t VALUES ('kept', 2)"));
        value_or_throw(transaction.commit());
    }
    // One row with b equal to 2 proves that the committed insert stayed and the abandoned one left
    // nothing.
    EXPECT_EQ(integer(db, "SELECT count(*) FROM t"), 1);
    EXPECT_EQ(integer(db, "SELECT b FROM t"), 2);

    // Another connection holds the write lock: BEGIN IMMEDIATE waits, then reports busy.
    auto other = connect(temp / "test.sqlite3");
    // connect() sets a timeout of 5000; with 0 the refusal comes at once instead of after that
    // wait.
    value_or_throw(other.set_busy_timeout(0));
    // Must stay in scope until the other connection has tried, as its destruction would release
    // the lock.
    auto holder = value_or_throw(Transaction::immediate(db));
    auto blocked = Transaction::immediate(other);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().full(), "database is locked");
    EXPECT_FALSE(other.in_transaction());
}


// An editor's loop skips the database while this counter stands still, so every committed
// write must move it: of another connection, and of the watched connection itself; a read or a
// rolled-back write must not. A database in write-ahead-log mode cannot be watched this way.
TEST_F(LibrarySqlite, TheChangeCounterMovesWithEveryCommit)
{
    CommitWatch watch(db);
    auto other = connect(temp / "test.sqlite3");
    struct Step {
        char const* name;
        std::function<void()> act;
        bool moves;
    };
    Step const steps[] = {
        { "a read", [&] { (void)integer(other, "SELECT count(*) FROM t"); }, false },
        { "another connection's insert", [&] { value_or_throw(other.execute("INSERT INTO t VALUES ('x', 1)")); }, true },
        { "the watched connection's update", [&] { value_or_throw(db.execute("UPDATE t SET b = 2")); }, true },
        { "a rolled-back write", [&] {
             // The transaction ends with the lambda, so the rollback is over before the loop reads
             // the counter.
             auto transaction = value_or_throw(Transaction::immediate(other));
             value_or_throw(other.execute("DELETE FROM t"));
         }, false },
    };
    auto before = value_or_throw(watch.change_counter());
    for (auto const& step : steps) {
        step.act();
        auto const after = value_or_throw(watch.change_counter());
        EXPECT_EQ(after != before, step.moves) << step.name;
        // Moves the baseline on, so each step is judged only by its own effect.
        before = after;
    }

    // Comes last because write-ahead-log mode stays with the database file and would make the
    // counter unreadable for the steps above.
    value_or_throw(db.execute_script("PRAGMA journal_mode=WAL"));
    auto const logged = watch.change_counter();
    ASSERT_FALSE(logged);
    EXPECT_EQ(logged.error().full(), "the database counts its commits in its write-ahead log");
}
}
}
