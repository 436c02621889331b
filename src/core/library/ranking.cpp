/*
 * Scores full-text matches with the BM25 formula, in a function that FTS5 calls for each row it
 * ranks. Installing it registers the function together with a state object that the connection
 * later frees. The first row ranked after start_query() computes the table-wide figures into that
 * state; later rows reuse them and add only their own hits and length. start_query() must
 * therefore run before each new ranking statement.
 */
#include "core/library/ranking.hpp"

#include <algorithm>
#include <cmath>
#include <sqlite3.h>
#include <vector>

namespace velmox_core::library::search {

// Reached through the function's user data; lives as long as the connection.
struct RankingState {
    bool known = false;
    double average_tokens = 0.0;   // tokens per row over the whole table
    std::vector<double> idf;       // one per phrase of the query
    std::vector<double> frequency; // scratch: weighted hits per phrase in the current row
};

// Called once for each row holding the phrase, so the total counts rows, not occurrences.
static int count_row(Fts5ExtensionApi const*, Fts5Context*, void* count)
{
    ++*static_cast<sqlite3_int64*>(count);
    return SQLITE_OK;
}

// The statistics bm25() takes from the whole table, in the same arithmetic.
static int compute_statistics(Fts5ExtensionApi const* api, Fts5Context* fts, RankingState& state)
{
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    if (int rc = api->xRowCount(fts, &rows); rc != SQLITE_OK)
        return rc;
    if (int rc = api->xColumnTotalSize(fts, -1, &tokens); rc != SQLITE_OK)
        return rc;
    state.average_tokens = static_cast<double>(tokens) / static_cast<double>(rows);
    int phrases = api->xPhraseCount(fts);
    state.idf.assign(static_cast<std::size_t>(phrases), 0.0);
    state.frequency.assign(static_cast<std::size_t>(phrases), 0.0);
    for (int i = 0; i < phrases; ++i) {
        sqlite3_int64 hits = 0;
        if (int rc = api->xQueryPhrase(fts, i, &hits, count_row); rc != SQLITE_OK)
            return rc;
        // A phrase in more than half of the rows would get a negative weight.
        double idf = std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
        // With 1000 rows and 10 hits the weight is ln(990.5 / 10.5), about 4.55; with 600 hits the
        // logarithm is about -0.41 and 1e-6 takes its place.
        state.idf[static_cast<std::size_t>(i)] = idf <= 0.0 ? 1e-6 : idf;
    }
    // Set last, so that after a failure above the next call computes everything again.
    state.known = true;
    return SQLITE_OK;
}

static void rank(Fts5ExtensionApi const* api, Fts5Context* fts, sqlite3_context* context, int count, sqlite3_value** weights)
{
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    auto& state = *static_cast<RankingState*>(api->xUserData(fts));
    int rc = state.known ? SQLITE_OK : compute_statistics(api, fts, state);
    int instances = 0;
    if (rc == SQLITE_OK) {
        std::fill(state.frequency.begin(), state.frequency.end(), 0.0);
        rc = api->xInstCount(fts, &instances);
    }
    for (int i = 0; rc == SQLITE_OK && i < instances; ++i) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        rc = api->xInst(fts, i, &phrase, &column, &offset);
        // A column without a weight argument counts 1.0: given the single weight 10.0, a hit in
        // column 0 adds 10 and one in column 1 adds 1.
        if (rc == SQLITE_OK)
            state.frequency[static_cast<std::size_t>(phrase)] += count > column ? sqlite3_value_double(weights[column]) : 1.0;
    }
    double length = 0.0;
    if (rc == SQLITE_OK) {
        int tokens = 0;
        rc = api->xColumnSize(fts, -1, &tokens);
        length = static_cast<double>(tokens);
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(context, rc);
        return;
    }
    double score = 0.0;
    for (std::size_t i = 0; i < state.idf.size(); ++i) {
        double frequency = state.frequency[i];
        // In a row of average length one unweighted hit gives 2.2 / 2.2 = 1 times the idf, and
        // three give 6.6 / 4.2, about 1.57.
        score += state.idf[i] * ((frequency * (k1 + 1.0)) / (frequency + k1 * (1 - b + b * length / state.average_tokens)));
    }
    // Negated so that ascending order puts the best match first.
    sqlite3_result_double(context, -1.0 * score);
}

static fts5_api* fts5_of(sqlite3* connection)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    return api;
}

velmox::Result<Ranking> Ranking::install(sqlite::Connection& connection)
{
    auto* api = fts5_of(connection.raw());
    if (!api || api->iVersion < 2)
        return velmox::fail("could not register the search ranking", velmox::Error { "the full-text engine is not available", {} });
    // Freed here when registration fails; released only once the connection has taken it over.
    auto state = std::make_unique<RankingState>();
    std::string name(function_name);
    int rc = api->xCreateFunction(api, name.c_str(), state.get(), rank, [](void* owned) { delete static_cast<RankingState*>(owned); });
    if (rc != SQLITE_OK)
        return velmox::fail("could not register the search ranking", velmox::Error { sqlite3_errstr(rc), {} });
    return Ranking(state.release());
}

void Ranking::start_query()
{
    // Stale statistics would weigh the next query by the old phrases, and a query with more
    // phrases would index past the vectors' end.
    m_state->known = false;
}

}
