#pragma once

#include "core/sqlite.hpp"
#include "platform/error.hpp"

#include <string_view>

// The relevance score of the text search, as FTS5's own bm25() computes it.
namespace velmox_core::library::search {

struct RankingState;

// The ranking function "velmox_bm25" on one connection: bm25() with the same arguments
// and the same result to the last bit, except that it computes the statistics of the
// query's phrases once per query instead of once per cursor. FTS5 runs the rank function
// in two cursors when it hands out matches in rank order (one sorts, one reads the
// rank), and bm25() would count every phrase's matches twice; for a short prefix that
// is most of the cost of a search.
class Ranking {
public:
    // Registers the function on the connection, which then owns its state. Fails with
    // "could not register the search ranking" and the cause.
    static velmox::Result<Ranking> install(sqlite::Connection& connection);

    // Forgets the statistics of the previous query. Called before every statement that
    // ranks with the function; the connection runs one such statement at a time.
    void start_query();

    static constexpr std::string_view function_name = "velmox_bm25";

private:
    explicit Ranking(RankingState* state)
        : m_state(state)
    {
    }
    RankingState* m_state; // owned by the connection
};

}
