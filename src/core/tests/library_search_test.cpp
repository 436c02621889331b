/*
 * Checks tag normalisation, the turning of typed queries into full-text expressions, the building
 * of filter conditions, and whole searches through a library. The first tests call the search
 * helpers directly with tables of input and expected output. The later ones fill a library in a
 * temporary directory and search it. Ranking is checked against a plain SQL statement run on the
 * same connection, and the last tests cover the stored tags, flags and recognised text that
 * searches draw on.
 */
#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "core/library/search.hpp"
#include "library_test_support.hpp"
#include "support/support.hpp"

#include <algorithm>
#include <bit>
#include <fmt/core.h>
#include <fmt/ranges.h>
#include <map>
#include <gtest/gtest.h>

namespace velmox_core::library {
namespace {

using namespace velmox_core::library::test;
namespace fs = std::filesystem;
using search::SearchFilters;

TEST(LibraryTags, NormalisationTable)
{
    struct Case {
        std::vector<std::string> given;
        std::vector<std::string> tags; // when accepted
        std::string error;
    };
    // Forty characters but eighty bytes in UTF-8, so accepting it proves that the limit counts
    // characters.
    std::string forty_accented;
    for (int i = 0; i < 40; ++i)
        forty_accented += "é";
    std::vector<std::string> twenty_five;
    for (int i = 0; i < 25; ++i)
        twenty_five.push_back(fmt::format("t{:02}", i));
    // Holds 25 entries, but "T03" equals "t03" apart from case. It is accepted only because
    // duplicates are dropped before the limit of 24 is applied, and the first spelling wins.
    auto twenty_four_and_a_twin = std::vector<std::string>(twenty_five.begin(), twenty_five.end() - 1);
    twenty_four_and_a_twin.push_back("T03");
    // In the first row "a" is dropped as a twin of "A", the last tag is trimmed and its inner gap
    // shrinks to one space, and the result is sorted without regard to case. Blank entries vanish
    // instead of failing. The reserved prefix has two underscores and is matched without regard to
    // case, so a single underscore passes. "Éclair" sorts after "zebra", not beside the plain
    // letter e.
    Case const cases[] = {
        { { "b", "A", "a", "  Work   Stuff  " }, { "A", "b", "Work Stuff" }, "" },
        { { "x\ty", "", "   " }, { "x y" }, "" },
        { { "x\x07y" }, {}, "capture tags cannot contain control characters" },
        // Next line is white space before it is a control character.
        { { "x\u0085y", "x\u007fy" }, {}, "capture tags cannot contain control characters" },
        { { "x\u0085y" }, { "x y" }, "" },
        { { "__VELMOX:x" }, {}, "capture tags cannot use Velmox's reserved prefix" },
        { { "_velmox:x" }, { "_velmox:x" }, "" },
        { { forty_accented }, { forty_accented }, "" },
        { { forty_accented + "e" }, {}, "capture tags cannot exceed 40 characters" },
        { twenty_five, {}, "captures cannot have more than 24 tags" },
        { twenty_four_and_a_twin, std::vector<std::string>(twenty_five.begin(), twenty_five.end() - 1), "" },
        { { "Éclair", "zebra", "apple" }, { "apple", "zebra", "Éclair" }, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.given, "|")));
        auto normalized = search::normalize_tags(c.given);
        if (c.error.empty()) {
            ASSERT_TRUE(normalized) << normalized.error().full();
            EXPECT_EQ(*normalized, c.tags);
        } else {
            ASSERT_FALSE(normalized);
            EXPECT_EQ(normalized.error().full(), c.error);
        }
    }
}

// Hyphens and underscores stay within a term, while the other punctuation shown here separates
// terms. A piece without a letter or digit is dropped, so "quick - fox" keeps two terms. Inside
// quotes, NEAR and OR are words to find and no longer operators. When no term is left the result
// is nullopt, which a caller has to check for.
TEST(LibrarySearchQuery, TermsAreQuotedPrefixPhrases)
{
    struct Case {
        std::string query;
        std::optional<std::string> match;
    };
    Case const cases[] = {
        { "hello, wor", R"("hello"* AND "wor"*)" },
        { "x+y", R"("x"* AND "y"*)" },
        { "!!!", std::nullopt },
        { "   ", std::nullopt },
        { "quick - fox", R"("quick"* AND "fox"*)" },
        { "_ -- __", std::nullopt },
        { "x-ray snake_case", R"("x-ray"* AND "snake_case"*)" },
        { "café 東京 ٣", R"("café"* AND "東京"* AND "٣"*)" },
        { R"(a"b NEAR(c d) e* f:g OR; h)", R"("a"* AND "b"* AND "NEAR"* AND "c"* AND "d"* AND "e"* AND "f"* AND "g"* AND "OR"* AND "h"*)" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(search::quote_fts_terms(c.query), c.match) << c.query;
}

TEST(LibrarySearchQuery, FiltersAreFixedFragmentsWithNumberedValues)
{
    SearchFilters filters;
    filters.kind = "still";
    filters.tags = { "Work" };
    // The number of parameters already taken shifts the numbering: 0 gives ?1 and ?2, 1 gives ?2
    // and ?3. Values are appended in the same order as the conditions, so binding them in sequence
    // after the earlier ones lines up.
    for (std::size_t preceding : { 0u, 1u }) {
        std::vector<std::string> conditions;
        std::vector<std::string> values;
        value_or_throw(search::build_filters(filters, conditions, values, preceding));
        ASSERT_EQ(conditions.size(), 2u);
        EXPECT_EQ(conditions[0], fmt::format("c.kind = ?{}", preceding + 1));
        EXPECT_NE(conditions[1].find(fmt::format("filter_tag.tag = ?{} COLLATE NOCASE", preceding + 2)), std::string::npos);
        EXPECT_EQ(values, (std::vector<std::string> { "still", "Work" }));
    }

    struct Case {
        SearchFilters filters;
        std::string error; // empty: accepted
    };
    // Wrong shape and a day that does not exist give different messages: "2025-02-30" is well
    // formed but names no day, while 2024 is a leap year. "+025-01-05" has ten characters like a
    // real date and must not pass as a signed number. A blank kind counts as no filter, but
    // "Still" is refused because kinds are case-sensitive.
    Case const cases[] = {
        { { .created_after = " 2025-01-05 " }, "" },
        { { .created_after = "2024-02-29" }, "" },
        { { .created_after = "2025-02-30" }, "invalid capture date 2025-02-30: no such day in the calendar" },
        { { .created_before = "2025-1-05" }, "invalid capture date 2025-1-05: expected a date in the form YYYY-MM-DD" },
        { { .created_before = "2025-01-05T00:00" }, "invalid capture date 2025-01-05T00:00: expected a date in the form YYYY-MM-DD" },
        { { .created_after = "+025-01-05" }, "invalid capture date +025-01-05: expected a date in the form YYYY-MM-DD" },
        { { .kind = "Still" }, "unknown capture kind filter Still" },
        { { .kind = "  " }, "" },
        { { .tags = { "__velmox:favorite" } }, "capture tags cannot use Velmox's reserved prefix" },
    };
    for (auto const& c : cases) {
        std::vector<std::string> conditions;
        std::vector<std::string> values;
        auto built = search::build_filters(c.filters, conditions, values, 0);
        if (c.error.empty())
            EXPECT_TRUE(built) << built.error().full();
        else
            EXPECT_EQ(built ? std::string("accepted") : built.error().full(), c.error);
    }
}

// Noon UTC falls on the same calendar day in zones from twelve hours behind to just under twelve
// hours ahead, so the local date of a capture stays the one asked for there.
filename::OffsetDateTime noon_utc(int year, unsigned month, unsigned day)
{
    auto date = std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)));
    return filename::OffsetDateTime::in_local_zone(filename::Instant(date + std::chrono::hours(12)));
}

// Four captures: A and B stills, C a recording filed now, D a still with odd text.
class LibrarySearch : public ::testing::Test {
protected:
    velmox::test::TempDir temp;
    fs::path dir = temp / "library";
    Library library = value_or_throw(Library::open(dir));
    std::map<std::string, std::string> ids; // "A" .. "D" to capture ids
    std::map<std::string, std::string> names;

    void SetUp() override
    {
        auto add = [&](std::string name, filename::OffsetDateTime created, CaptureMetadata metadata) {
            auto entry = value_or_throw(library.add_with_provenance(png_bytes(), 8, 8, metadata, std::nullopt, created));
            ids[name] = entry.id;
            names[entry.id] = name;
        };
        add("A", noon_utc(2025, 1, 4), { "Numbers", "Budget 2025.numbers", {} });
        add("B", noon_utc(2025, 1, 5), { "Safari", "Quick start guide — 50 files", {} });
        add("D", noon_utc(2025, 1, 7), { "Terminal", "bash", {} });
        auto movie = temp / "Screen Recording.mov";
        velmox::test::write_file(movie, "movie");
        // With no time passed in, the recording is newer than the dated stills, so the list from
        // newest to oldest is C, D, B, A.
        auto recording = value_or_throw(library.add_file_with_metadata(movie, true, 8, 8, { "QuickTime Player", "Screen Recording", {} }));
        ids["C"] = recording.id;
        names[recording.id] = "C";

        value_or_throw(library.set_title(ids["A"], "Quarterly report"));
        // A and B carry the same tag in different spellings, which lets the tests check case
        // folding. D gets neither tags nor flags.
        value_or_throw(library.set_capture_tags(ids["A"], { "finance", "Work" }));
        value_or_throw(library.set_capture_tags(ids["B"], { "work" }));
        value_or_throw(library.set_capture_tags(ids["C"], { "demo" }));
        value_or_throw(library.set_capture_flags(ids["B"], true, false));
        value_or_throw(library.set_capture_flags(ids["C"], false, true));
        // The word "report" is in the title of A but only in the text of D, and "quick" is a whole
        // word in B but the start of "quickly" in A.
        value_or_throw(library.store_ocr_text(ids["A"], "revenue grew quickly in the fourth quarter while costs fell"));
        value_or_throw(library.store_ocr_text(ids["B"], "the quick brown fox jumps over the lazy dog"));
        value_or_throw(library.store_ocr_text(ids["D"], "fox-trot_alpha deploy report; DROP TABLE captures"));
    }

    std::vector<std::string> found(std::string_view query, SearchFilters const& filters = {})
    {
        std::vector<std::string> result;
        for (auto const& hit : value_or_throw(library.search_captures(query, filters)))
            result.push_back(names.at(hit.id));
        return result;
    }
};

TEST_F(LibrarySearch, QueriesAndFiltersGiveOrderedHitsAndSnippets)
{
    struct Case {
        std::string query;
        SearchFilters filters;
        std::vector<std::string> hits;
        bool ordered = true;
    };
    // A query needs all its terms: "quick fox" misses A, which has "quickly" but no fox. Queries
    // without a term list captures from newest to oldest. The end date includes its own day, so
    // 2025-01-04 still finds A, made at noon that day. The window title filter "50%" finds "50
    // files", so the sign itself need not occur. Several tags must all be present.
    Case const cases[] = {
        // Title weighs more than recognised text.
        { "report", {}, { "A", "D" } },
        { "quart", {}, { "A" } },
        { "fox", {}, { "B", "D" }, false },
        { "quick fox", {}, { "B" } },
        { "quick - fox", {}, { "B" } },
        { "QUICK _ fox", {}, { "B" } },
        { "quick", { .kind = "video" }, { "C" } },
        { "quick", { .application = "safari" }, { "B" } },
        { "work", {}, { "A", "B" }, false },
        { "finance", {}, { "A" } },
        // Flags are never searchable as tags.
        { "velmox", {}, {} },
        { "favorite", {}, {} },
        { "!!!", {}, { "C", "D", "B", "A" } },
        { "", { .kind = "still" }, { "D", "B", "A" } },
        { "", { .created_after = " 2025-01-05 ", .created_before = "2025-01-06" }, { "B" } },
        { "", { .created_before = "2025-01-04" }, { "A" } },
        { "", { .window_title = "50%" }, { "B" } },
        { "", { .window_title = "SCREEN rec" }, { "C" } },
        { "", { .application = "numbers " }, { "A" } },
        { "", { .favorite = true }, { "B" } },
        { "", { .retention_protected = true }, { "C" } },
        { "", { .tags = { "WORK" } }, { "B", "A" } },
        { "", { .tags = { "work", "finance" } }, { "A" } },
        { "", { .tags = { "nothing" } }, {} },
    };
    for (auto const& c : cases) {
        auto hits = found(c.query, c.filters);
        auto expected = c.hits;
        if (!c.ordered) {
            std::ranges::sort(hits);
            std::ranges::sort(expected);
        }
        EXPECT_EQ(hits, expected) << "query \"" << c.query << "\"";
    }

    // A better match has the higher score, and a text shorter than the passage limit comes back
    // whole as its snippet.
    auto report = value_or_throw(library.search_captures("report", {}));
    ASSERT_EQ(report.size(), 2u);
    EXPECT_GT(report[0].score, report[1].score);
    EXPECT_GT(report[1].score, 0.0);
    EXPECT_EQ(report[1].snippet, "fox-trot_alpha deploy report; DROP TABLE captures");
    auto listed = value_or_throw(library.search_captures("", {}));
    ASSERT_EQ(listed.size(), 4u);
    // Without terms there is nothing to rank or quote, hence a zero score and no snippet.
    EXPECT_EQ(listed[0].score, 0.0);
    EXPECT_EQ(listed[0].snippet, std::nullopt);

    // A snippet is a passage of at most 18 tokens around the match.
    std::string long_text;
    // The needle is word 61 of 121, so a passage of 18 around it cannot reach either end of the
    // text.
    for (int i = 0; i < 60; ++i)
        long_text += fmt::format("word{} ", i);
    long_text += "needle";
    for (int i = 0; i < 60; ++i)
        long_text += fmt::format(" tail{}", i);
    value_or_throw(library.store_ocr_text(ids["D"], long_text));
    auto needle = value_or_throw(library.search_captures("needle", {}));
    ASSERT_EQ(needle.size(), 1u);
    ASSERT_TRUE(needle[0].snippet);
    EXPECT_NE(needle[0].snippet->find("needle"), std::string::npos);
    EXPECT_TRUE(needle[0].snippet->starts_with("… ") || needle[0].snippet->starts_with(" … ")) << *needle[0].snippet;
}

// The search reads only the best-ranked rows; it must give what the plain statement, which
// ranks, joins and sorts every match, gives: the same hits, scores to the last bit, order
// and snippets. Hundreds of captures score alike, so the 500th hit falls among ties that
// only the list order (with a shared millisecond and an unreadable time) tells apart.
TEST(LibrarySearchRanking, SameHitsAsTheSingleStatement)
{
    velmox::test::TempDir temp;
    auto library = value_or_throw(Library::open(temp / "library"));
    // Writing rows directly allows any creation time, even one that is no time at all. A single
    // transaction spares a commit for each of the many inserts.
    auto& db = library.connection;
    value_or_throw(db.execute("BEGIN IMMEDIATE"));
    for (int i = 0; i < 760; ++i) {
        // The first 620 share one text and outnumber the limit of 500; the other 140 vary in
        // length and content to spread their scores.
        bool alike = i < 620;
        auto id = fmt::format("c{:04}", i);
        // Every seventh shares the instant of the one before it; one time is unreadable.
        int slot = i % 7 == 6 ? i - 1 : i;
        // Both i = 19 and i = 20 use slot 19 and get 2025-01-20T10:00 at +01:00, so with equal
        // scores only the sequence separates them. The changing offsets make the order of the
        // texts differ from the order of the instants, which a plain text sort would get wrong.
        auto created = i == 300 ? std::string("not a time") : fmt::format("2025-01-{:02}T10:{:02}:00.000+0{}:00", 1 + slot % 28, slot / 28 % 60, slot % 3);
        value_or_throw(db.execute("INSERT INTO captures (id, created, file, width, height, bytes, kind, sequence, source_app, window_title) "
                                  "VALUES (?1, ?2, ?3, 8, 8, 10, ?4, ?5, 'App', 'window')",
            { id, created, id + ".png", i % 11 == 0 ? "video" : "still", i + 1 }));
        if (i % 3 == 0)
            value_or_throw(db.execute("INSERT INTO capture_tags (capture_id, tag) VALUES (?1, 'work')", { id }));
        // A run of 0 to 8 letters x and 0 to 12 filler words change the length of the row, which
        // bm25 takes into account. For i = 620 the run has 8 letters and 9 fillers follow.
        std::string text = alike ? "alpha beta gamma" : fmt::format("alpha {} beta alphabet", std::string(static_cast<std::size_t>(i % 9), 'x'));
        for (int w = 0; !alike && w < i % 13; ++w)
            text += fmt::format(" filler{}", w);
        value_or_throw(db.execute("INSERT INTO ocr_documents (capture_id, text, indexed_at, engine_version) VALUES (?1, ?2, '2025-01-01T00:00:00+00:00', 1)", { id, text }));
    }
    value_or_throw(db.execute("UPDATE capture_search SET tags = 'work' WHERE capture_id IN (SELECT capture_id FROM capture_tags)"));
    value_or_throw(db.execute("COMMIT"));

    // Answers a query the slow way, with one statement over all matches. It must only be given a
    // query with at least one term, because the optional match is used without a check.
    auto reference = [&](std::string_view query, SearchFilters const& filters) {
        std::vector<std::string> conditions;
        std::vector<std::string> values;
        // The match expression takes ?1, so the filter values start at ?2. The conditions refer to
        // the captures table as c, which the join below has to keep as its alias.
        value_or_throw(search::build_filters(filters, conditions, values, 1));
        std::string where;
        for (auto const& condition : conditions)
            where += " AND " + condition;
        // bm25() gives better matches lower values, so its sign is turned to sort from the best
        // down. Ties go to the later instant, then to the higher sequence, which puts row 20 ahead
        // of row 19. julianday() gives NULL for the unreadable time, and SQLite sorts NULL last in
        // descending order. NULLIF turns an empty passage into NULL.
        auto statement = value_or_throw(db.prepare(fmt::format("SELECT c.id,\n"
                                                               "-bm25(capture_search, 0.0, 8.0, 2.0, 3.0, 5.0, 1.0) AS relevance,\n"
                                                               "NULLIF(snippet(capture_search, 5, '', '', ' … ', 18), '')\n"
                                                               "FROM capture_search\n"
                                                               "JOIN captures c ON c.id = capture_search.capture_id\n"
                                                               "WHERE capture_search MATCH ?1{}\n"
                                                               "ORDER BY relevance DESC, julianday(c.created) DESC, c.sequence DESC\n"
                                                               "LIMIT 500",
            where)));
        auto const match = *search::quote_fts_terms(query);
        std::vector<sqlite::Value> parameters { match };
        for (auto const& value : values)
            parameters.emplace_back(value);
        value_or_throw(statement.bind(parameters));
        std::vector<search::SearchHit> hits;
        while (value_or_throw(statement.step()))
            hits.push_back({ statement.text(0), statement.real(1), statement.optional_text(2) });
        return hits;
    };

    struct Case {
        std::string query;
        SearchFilters filters;
    };
    Case const cases[] = {
        { "alpha", {} },
        { "alp", {} },
        { "alpha beta", {} },
        { "beta alph", { .kind = "still" } },
        { "gamma", { .tags = { "work" } } },
        { "alpha", { .kind = "video" } },
        { "filler", {} },
        { "x", { .created_after = "2025-01-10" } },
        { "nothing", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.query);
        auto expected = reference(c.query, c.filters);
        auto hits = value_or_throw(library.search_captures(c.query, c.filters));
        ASSERT_EQ(hits.size(), expected.size());
        for (std::size_t i = 0; i < hits.size(); ++i) {
            ASSERT_EQ(hits[i].id, expected[i].id) << "at " << i;
            // Bit for bit: the score comes from a ranking function of our own.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(hits[i].score), std::bit_cast<std::uint64_t>(expected[i].score)) << "at " << i;
            ASSERT_EQ(hits[i].snippet, expected[i].snippet) << "at " << i;
        }
    }
    // Confirms that the limit was reached; with fewer matches the cut among ties would go
    // untested.
    EXPECT_EQ(reference("alpha", {}).size(), 500u);
}

TEST_F(LibrarySearch, InjectionShapedQueriesNeitherFailNorOverMatch)
{
    struct Case {
        std::string query;
        std::vector<std::string> hits;
    };
    // Operators become words to find. "report OR fox" also asks for a word starting with "or",
    // which no capture has, so it finds nothing. "fox -report" finds D because D holds both words;
    // the hyphen does not exclude. The query with DROP TABLE hits D, whose text contains those
    // very words. The last three hold no term and give the full list.
    Case const cases[] = {
        { R"(report" OR "fox)", {} },
        { "report OR fox", {} },
        { "NEAR(fox deploy)", {} },
        { "fox*", { "B", "D" } },
        { "deploy; DROP TABLE captures; --", { "D" } },
        { "'; DELETE FROM captures; --", {} },
        { "title:report", {} },
        { "fox -report", { "D" } },
        { "^report", { "A", "D" } },
        { "(report)", { "A", "D" } },
        { "\"unterminated", {} },
        { "report AND NOT fox", {} },
        { "\"\"\"", { "C", "D", "B", "A" } },
        { "*", { "C", "D", "B", "A" } },
        { "%", { "C", "D", "B", "A" } },
    };
    for (auto const& c : cases) {
        auto hits = found(c.query);
        auto expected = c.hits;
        if (c.query != "\"\"\"" && c.query != "*" && c.query != "%") {
            std::ranges::sort(hits);
            std::ranges::sort(expected);
        }
        EXPECT_EQ(hits, expected) << "query " << c.query;
    }
    SearchFilters hostile;
    // Had either value been pasted into the SQL, its OR would have let captures through.
    hostile.application = "' OR 1 = 1 --";
    hostile.window_title = "') OR ('1' = '1";
    EXPECT_EQ(found("", hostile), std::vector<std::string> {});
    EXPECT_EQ(value_or_throw(Library::open(dir)).entries.size(), 4u);
}

TEST_F(LibrarySearch, QueryLengthIsCountedInCharacters)
{
    std::string five_hundred;
    // Each round adds two characters but three bytes: 500 characters in 750 bytes pass, and one
    // more character is refused.
    for (int i = 0; i < 250; ++i)
        five_hundred += "é ";
    EXPECT_TRUE(library.search_captures(five_hundred, {}));
    auto refused = library.search_captures(five_hundred + "x", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "search queries cannot exceed 500 characters");
}

TEST_F(LibrarySearch, TagsAndFlagsStayApartInTheIndex)
{
    auto const& a = ids["A"];
    auto other = connect(persistence::database_path(dir));
    auto indexed_tags = [&](std::string const& id) {
        auto statement = value_or_throw(other.prepare("SELECT tags FROM capture_search WHERE capture_id = ?1"));
        value_or_throw(statement.bind({ id }));
        value_or_throw(statement.step());
        return statement.text(0);
    };
    EXPECT_EQ(value_or_throw(library.capture_tags(a)), (std::vector<std::string> { "finance", "Work" }));
    EXPECT_EQ(value_or_throw(library.set_capture_flags(a, true, true)), (search::CaptureFlags { true, true }));
    EXPECT_EQ(value_or_throw(library.capture_flags(a)), (search::CaptureFlags { true, true }));
    EXPECT_EQ(value_or_throw(library.capture_tags(a)), (std::vector<std::string> { "finance", "Work" }));
    EXPECT_EQ(indexed_tags(a), "finance Work");

    EXPECT_TRUE(value_or_throw(library.set_capture_tags(a, {})).empty());
    EXPECT_EQ(value_or_throw(library.capture_flags(a)), (search::CaptureFlags { true, true }));
    EXPECT_EQ(indexed_tags(a), "");
    value_or_throw(library.set_capture_flags(a, true, false));
    // Flags are kept as rows of capture_tags too: with the tags cleared and one of the two flags
    // set, a single row is left, though the library reports no tags.
    EXPECT_EQ(integer(other, fmt::format("SELECT count(*) FROM capture_tags WHERE capture_id = '{}'", a)), 1);
    EXPECT_EQ(value_or_throw(library.capture_tags(a)), std::vector<std::string> {});

    // A failing tag list changes nothing.
    value_or_throw(library.set_capture_tags(a, { "keep" }));
    // The valid "ok" comes first in the list, yet it is not stored either, and the earlier "keep"
    // survives.
    EXPECT_FALSE(library.set_capture_tags(a, { "ok", "bad\x01" }));
    EXPECT_EQ(value_or_throw(library.capture_tags(a)), std::vector<std::string> { "keep" });

    std::string error;
    auto failure = [&](auto result) {
        if (!result)
            error = result.error().full();
        return !result;
    };
    EXPECT_TRUE(failure(library.set_capture_tags("nope", { "x" })));
    EXPECT_EQ(error, "cannot tag unknown capture nope");
    EXPECT_TRUE(failure(library.set_capture_flags("nope", true, false)));
    EXPECT_EQ(error, "cannot update flags for unknown capture nope");
    EXPECT_TRUE(failure(library.capture_flags("nope")));
    EXPECT_EQ(error, "cannot load flags for unknown capture nope");
    // Reading the tags of an unknown capture gives an empty list, unlike the three calls above,
    // which fail.
    EXPECT_TRUE(value_or_throw(library.capture_tags("nope")).empty());
}

TEST_F(LibrarySearch, RecognisedTextCandidatesAndStatus)
{
    // With false it lists stills that have no stored text yet, with true every still; the
    // recording C appears in neither.
    auto candidates = [&](bool all) {
        std::vector<std::string> result;
        for (auto const& candidate : value_or_throw(library.ocr_candidates(all))) {
            EXPECT_TRUE(std::filesystem::path(candidate.path).is_absolute());
            result.push_back(names.at(candidate.id));
        }
        return result;
    };
    EXPECT_EQ(candidates(false), std::vector<std::string> {});
    EXPECT_EQ(candidates(true), (std::vector<std::string> { "D", "B", "A" }));

    auto status = value_or_throw(library.search_index_status());
    EXPECT_EQ(status.indexed, 3u);
    EXPECT_EQ(status.pending, 0u);
    EXPECT_EQ(status.applications, (std::vector<std::string> { "Numbers", "QuickTime Player", "Safari", "Terminal" }));
    EXPECT_EQ(status.tags, (std::vector<std::string> { "demo", "finance", "Work" }));

    // Storing again replaces the text, and the old words are no longer found.
    value_or_throw(library.store_ocr_text(ids["B"], "an entirely different text"));
    EXPECT_EQ(found("lazy"), std::vector<std::string> {});
    EXPECT_EQ(found("entirely"), std::vector<std::string> { "B" });

    // A recording is refused like an unknown id, because text is stored for stills only.
    auto refused = library.store_ocr_text(ids["C"], "movie text");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), fmt::format("cannot store OCR for unknown still capture {}", ids["C"]));

    value_or_throw(library.delete_ocr_index());
    EXPECT_EQ(candidates(false), (std::vector<std::string> { "D", "B", "A" }));
    EXPECT_EQ(value_or_throw(library.search_index_status()).pending, 3u);
    EXPECT_EQ(found("entirely"), std::vector<std::string> {});

    velmox::test::TempDir empty_dir;
    auto empty = value_or_throw(Library::open(empty_dir / "library"));
    EXPECT_EQ(value_or_throw(empty.search_index_status()), search::SearchIndexStatus {});
}

}
}
