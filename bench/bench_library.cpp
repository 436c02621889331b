// The capture library at gallery scale: opening a library with its full entry list, and a
// ranked two-term search with a filter, at 10,000 and 100,000 captures that each carry
// tags and a few lines of recognised text. Also one addition with a retention limit set,
// which reads every capture row.
#include "core/filename/date_format.hpp"
#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "support/support.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fmt/core.h>
#include <random>
#include <vector>

namespace {

using namespace velmox_core;
using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void check(velmox::Result<void> result)
{
    if (!result) {
        std::fprintf(stderr, "bench_library: %s\n", result.error().full().c_str());
        std::exit(1);
    }
}

// Pronounceable words from a fixed seed: a vocabulary large enough that a word is in a
// few percent of the captures, as in real recognised text.
std::vector<std::string> vocabulary(std::size_t count)
{
    static constexpr char const* syllables[] = { "ka", "lo", "mi", "ren", "tor", "va", "sel", "dun", "pri", "gos", "ne", "thu",
        "bar", "qui", "est", "mon", "lia", "fex", "ro", "za" };
    std::mt19937 random(7);
    std::vector<std::string> words;
    while (words.size() < count) {
        std::string word;
        for (int i = 0, n = 2 + static_cast<int>(random() % 2); i < n; ++i)
            word += syllables[random() % std::size(syllables)];
        if (std::ranges::find(words, word) == words.end())
            words.push_back(word);
    }
    return words;
}

// Fills the database the way years of use would, in one transaction of plain inserts
// (adding through the library would flush every file to disk and take far longer).
void populate(std::filesystem::path const& dir, std::size_t captures, std::vector<std::string> const& words)
{
    auto library = library::Library::open(dir);
    if (!library) {
        std::fprintf(stderr, "bench_library: %s\n", library.error().full().c_str());
        std::exit(1);
    }
    auto& db = library->connection;
    std::mt19937 random(11);
    static constexpr char const* apps[] = { "Safari", "Terminal", "Xcode", "Figma", "Slack", "Mail", "Notes", "Preview" };
    static constexpr char const* tags[] = { "work", "bug", "design", "receipt", "idea", "travel", "docs", "review" };
    auto format = *filename::DateFormat::parse("%Y%m%d-%H%M%S%3f");
    auto start = filename::Instant(std::chrono::sys_days(std::chrono::year(2022) / 1 / 1).time_since_epoch());
    check(db.execute("BEGIN IMMEDIATE"));
    for (std::size_t i = 0; i < captures; ++i) {
        auto created = filename::OffsetDateTime::in_local_zone(start + std::chrono::minutes(17 * i));
        auto id = fmt::format("{}-{:032x}", format.format(created), i);
        bool still = i % 10 != 0;
        check(db.execute("INSERT INTO captures (id, created, file, width, height, bytes, kind, sequence, source_app, window_title, title) "
                         "VALUES (?1, ?2, ?3, 1440, 900, 250000, ?4, ?5, ?6, ?7, ?8)",
            { id, library::domain::rfc3339(created), fmt::format("{}.{}", id, still ? "png" : "mov"), still ? "still" : "video",
                static_cast<std::int64_t>(i + 1), apps[random() % std::size(apps)],
                fmt::format("{} {} — window", words[random() % words.size()], words[random() % words.size()]),
                i % 4 == 0 ? std::optional(fmt::format("{} {}", words[random() % words.size()], words[random() % words.size()])) : std::nullopt }));
        for (int t = 0, n = 1 + static_cast<int>(random() % 3); t < n; ++t)
            check(db.execute("INSERT OR IGNORE INTO capture_tags (capture_id, tag) VALUES (?1, ?2)", { id, tags[random() % std::size(tags)] }));
        if (still) {
            std::string text;
            for (int w = 0; w < 40; ++w)
                text += (w % 10 == 9 ? "\n" : " ") + words[random() % words.size()];
            check(db.execute("INSERT INTO ocr_documents (capture_id, text, indexed_at, engine_version) VALUES (?1, ?2, ?3, 1)",
                { id, text, library::domain::rfc3339(created) }));
        }
    }
    // The indexed tags hold the user tags only, as the tag updates leave them.
    check(db.execute("UPDATE capture_search SET tags = (SELECT COALESCE(group_concat(tag, ' '), '') FROM capture_tags t "
                     "JOIN captures c ON c.id = t.capture_id WHERE c.rowid = capture_search.rowid)"));
    check(db.execute("COMMIT"));
}

double percentile(std::vector<double> times, double fraction)
{
    std::ranges::sort(times);
    return times[std::min(times.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(times.size())))];
}

void measure(std::size_t captures)
{
    velmox::test::TempDir temp;
    auto dir = temp / "library";
    auto words = vocabulary(1500);
    auto fill_start = Clock::now();
    populate(dir, captures, words);
    auto fill = milliseconds_since(fill_start);

    std::vector<double> opens;
    for (int i = 0; i < 7; ++i) {
        auto start = Clock::now();
        auto library = library::Library::open(dir);
        opens.push_back(milliseconds_since(start));
        if (!library || library->entries.size() != captures) {
            std::fprintf(stderr, "bench_library: open failed\n");
            std::exit(1);
        }
    }
    auto library = std::move(library::Library::open(dir).value());

    std::mt19937 random(3);
    library::search::SearchFilters still;
    still.kind = "still";
    library::search::SearchFilters tagged;
    tagged.tags = { "work" };
    std::vector<double> searches;
    // The peer: the full-text engine alone on the same queries, matching and scoring every
    // match with bm25() as a ranked search must, without the join, the filter, the order
    // or the snippets. No ranked search can be faster than this.
    std::vector<double> engine;
    std::size_t hits = 0;
    for (int i = 0; i < 400; ++i) {
        auto const& first = words[random() % words.size()];
        auto const& second = words[random() % words.size()];
        // Half the queries end in a partial word, as while typing.
        auto query = fmt::format("{} {}", first, i % 2 ? second.substr(0, 3) : second);
        auto start = Clock::now();
        auto found = library.search_captures(query, i % 3 ? still : tagged);
        searches.push_back(milliseconds_since(start));
        if (!found) {
            std::fprintf(stderr, "bench_library: %s\n", found.error().full().c_str());
            std::exit(1);
        }
        hits += found->size();

        auto engine_start = Clock::now();
        auto match = *library::search::quote_fts_terms(query);
        auto scored = library.connection.prepare(
            "SELECT rowid, bm25(capture_search, 0.0, 8.0, 2.0, 3.0, 5.0, 1.0) FROM capture_search WHERE capture_search MATCH ?1");
        if (!scored) {
            std::fprintf(stderr, "bench_library: %s\n", scored.error().full().c_str());
            std::exit(1);
        }
        check(scored->bind({ match }));
        for (auto row = scored->step(); !row || *row; row = scored->step()) {
            if (!row) {
                std::fprintf(stderr, "bench_library: %s\n", row.error().full().c_str());
                std::exit(1);
            }
        }
        engine.push_back(milliseconds_since(engine_start));
    }

    library.retention.max_entries = captures + 10;
    std::vector<double> adds;
    std::vector<std::uint8_t> png { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };
    png.resize(200'000, 0x42);
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        auto added = library.add(png, 1440, 900);
        if (!added) {
            std::fprintf(stderr, "bench_library: %s\n", added.error().full().c_str());
            std::exit(1);
        }
        adds.push_back(milliseconds_since(start));
    }

    // The first open is what starting the program costs: later ones reuse memory that the
    // earlier ones gave back.
    std::printf("library %7zu captures: fill %.0f ms; open + entry list first %.1f ms, median %.1f ms, max %.1f ms; "
                "two-term search with a filter p50 %.2f ms, p99 %.2f ms (%.0f hits on average), "
                "full-text engine alone p50 %.2f ms, p99 %.2f ms; add with a retention limit median %.1f ms\n",
        captures, fill, opens.front(), percentile(opens, 0.5), percentile(opens, 1.0), percentile(searches, 0.5), percentile(searches, 0.99),
        static_cast<double>(hits) / static_cast<double>(searches.size()), percentile(engine, 0.5), percentile(engine, 0.99),
        percentile(adds, 0.5));
}

}

int main()
{
    measure(10'000);
    measure(100'000);
    return 0;
}
