/*
 * Answers searches over the captures and maintains what they rely on: user tags, the favorite and
 * retention flags, and recognised text. Flags are stored as tags with a reserved prefix in the
 * same table as the user's own, so the queries here that list or replace user tags filter that
 * prefix out. Writes go to capture_tags and ocr_documents, and database triggers carry them into
 * the full-text table. Changes to tags or flags then rebuild the indexed tags, because the
 * triggers copy the reserved ones too. A search turns the typed text into a full-text expression,
 * adds the filters as numbered conditions, and ranks the matches or, with no usable word, lists
 * the captures newest first.
 */
#include "core/library/search.hpp"

#include "core/library/capture_details.hpp"
#include "core/library/files.hpp"
#include "core/library/library.hpp"
#include "core/library/persistence.hpp"
#include "core/library/ranking.hpp"
#include "core/library/words.hpp"
#include "core/text/unicode.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/core.h>
#include <utf8proc.h>

namespace velmox_core::library {

namespace search {

// Folds A to Z and nothing else, just as SQLite's NOCASE does. Two tags that differ here therefore
// also differ in the primary key of capture_tags: "É" and "é" count as two tags.
static std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// Lowers one code point at a time and serves as a sort key, not as a test for equal tags.
// next_scalar moves position forward, which ends the loop.
static std::string unicode_lower(std::string_view text)
{
    std::string lower;
    std::size_t position = 0;
    while (position < text.size())
        text::append_utf8(lower, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(text::next_scalar(text, position)))));
    return lower;
}

static bool has_control_character(std::string_view text)
{
    std::size_t position = 0;
    while (position < text.size()) {
        if (is_control_character(text::next_scalar(text, position)))
            return true;
    }
    return false;
}

// Used both for storing tags and for filtering by them, so the two follow the same rules. Blank
// tags and repeats are dropped quietly; a control character, the reserved prefix, or too many
// characters or tags fails the whole call.
Result<std::vector<std::string>> normalize_tags(std::vector<std::string> const& tags)
{
    std::vector<std::string> accepted;
    std::vector<std::string> accepted_lower;
    for (auto const& given : tags) {
        auto tag = collapse_white_space(given);
        if (tag.empty())
            continue;
        if (has_control_character(tag))
            return velmox::fail("capture tags cannot contain control characters");
        // Tested in lower case because the column compares without case while the GLOB tests in
        // the queries do not. A tag with the prefix in capitals would pass as a user tag there and
        // could still equal a reserved one.
        auto lower = ascii_lower(tag);
        if (lower.starts_with("__velmox:"))
            return velmox::fail("capture tags cannot use Velmox's reserved prefix");
        if (count_chars(tag) > max_tag_chars)
            return velmox::fail(fmt::format("capture tags cannot exceed {} characters", max_tag_chars));
        // The first spelling wins: "Work" followed by "work" keeps "Work".
        if (std::ranges::find(accepted_lower, lower) != accepted_lower.end())
            continue;
        accepted.push_back(std::move(tag));
        accepted_lower.push_back(std::move(lower));
    }
    // Counted after blanks and repeats are gone, so those do not use up the limit.
    if (accepted.size() > max_tags)
        return velmox::fail(fmt::format("captures cannot have more than {} tags", max_tags));
    std::vector<std::pair<std::string, std::string>> keyed;
    // std::move is just a cast here; the tag is moved from when the pair is built, after
    // unicode_lower has read it.
    for (auto& tag : accepted)
        keyed.emplace_back(unicode_lower(tag), std::move(tag));
    // "É" and "é" pass as separate tags but share a sort key, so the stable sort keeps them in the
    // order given.
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, std::string>::first);
    std::vector<std::string> sorted;
    for (auto& [key, tag] : keyed)
        sorted.push_back(std::move(tag));
    return sorted;
}

// Accepts the letter categories and the number categories, the latter including forms such as
// Roman numerals and fractions. Unassigned code points and symbols are refused.
static bool is_letter_or_digit(char32_t c)
{
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return true;
    default:
        return false;
    }
}

// Combining marks stay inside a word, so an accent written separately does not split it.
static bool is_term_character(char32_t c)
{
    // A hyphen keeps "foo-bar" together as one quoted term. The unicode61 tokenizer then splits it
    // inside the quotes, so it matches "foo" directly followed by a word starting with "bar".
    if (c == '_' || c == '-' || is_letter_or_digit(c))
        return true;
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC;
}

// Turns typed text into an FTS5 expression in which every term must match as a prefix. For
// example, foo-bar (x) OR becomes "foo-bar"* AND "x"* AND "OR"*. The quotes make OR an ordinary
// word instead of an operator, and since a quote character is not a term character, none can occur
// inside a term.
std::optional<std::string> quote_fts_terms(std::string_view query)
{
    std::vector<std::string> terms;
    std::string term;
    bool meaningful = false;
    auto finish = [&] {
        // A lone "-" or "_" would otherwise become an empty phrase that matches nothing.
        if (meaningful)
            terms.push_back(fmt::format("\"{}\"*", term));
        term.clear();
        meaningful = false;
    };
    std::size_t position = 0;
    while (position < query.size()) {
        auto c = text::next_scalar(query, position);
        if (is_term_character(c)) {
            text::append_utf8(term, c);
            meaningful = meaningful || is_letter_or_digit(c);
        } else {
            finish();
        }
    }
    // The last term has no separator after it to close it.
    finish();
    // No value means there is nothing to match, and search_captures then lists captures by the
    // filters alone.
    if (terms.empty())
        return std::nullopt;
    std::string joined;
    for (auto const& quoted : terms) {
        if (!joined.empty())
            joined += " AND ";
        joined += quoted;
    }
    return joined;
}

// A filter of nothing but white space counts as not set.
static std::optional<std::string> trimmed(std::optional<std::string> const& value)
{
    if (!value)
        return std::nullopt;
    auto text = text::trim_white_space(*value);
    if (text.empty())
        return std::nullopt;
    return std::string(text);
}

// Exactly YYYY-MM-DD naming a real day: the bound is compared as text with the stored
// date, so any other form would silently compare wrong.
static Result<void> check_date(std::string const& date)
{
    auto fail = [&](std::string_view cause) {
        return velmox::fail(fmt::format("invalid capture date {}", date), velmox::Error { std::string(cause), {} });
    };
    if (date.size() != 10 || date[4] != '-' || date[7] != '-')
        return fail("expected a date in the form YYYY-MM-DD");
    // Checked before std::stoi, which would accept a sign or leading space and throw on other
    // text.
    for (std::size_t i : { 0, 1, 2, 3, 5, 6, 8, 9 }) {
        if (date[i] < '0' || date[i] > '9')
            return fail("expected a date in the form YYYY-MM-DD");
    }
    auto number = [&](std::size_t start, std::size_t count) { return std::stoi(date.substr(start, count)); };
    std::chrono::year_month_day day { std::chrono::year(number(0, 4)), std::chrono::month(static_cast<unsigned>(number(5, 2))),
        std::chrono::day(static_cast<unsigned>(number(8, 2))) };
    // Catches dates that have the right form but do not exist: 2023-02-29 fails, 2024-02-29
    // passes.
    if (!day.ok())
        return fail("no such day in the calendar");
    return {};
}

// Appends one condition and one value for each filter that is set. The conditions expect captures
// under the alias c, and preceding is the number of parameters the caller binds ahead of these
// values.
Result<void> build_filters(SearchFilters const& filters, std::vector<std::string>& conditions, std::vector<std::string>& values,
    std::size_t preceding)
{
    // Replaces the single ? of a condition with its position. With preceding 1 and no values yet,
    // "c.kind = ?" becomes "c.kind = ?2". The number comes from values.size(), so it must be
    // worked out before the value is added.
    auto add = [&](std::string_view condition, std::string value) {
        auto placeholder = condition.find('?');
        conditions.push_back(fmt::format("{}?{}{}", condition.substr(0, placeholder), preceding + values.size() + 1,
            condition.substr(placeholder + 1)));
        values.push_back(std::move(value));
    };
    if (auto after = trimmed(filters.created_after)) {
        TRY(check_date(*after));
        add("substr(c.created, 1, 10) >= ?", *after);
    }
    // Comparing just the date part makes both bounds inclusive: a capture taken late on the given
    // day still passes.
    if (auto before = trimmed(filters.created_before)) {
        TRY(check_date(*before));
        add("substr(c.created, 1, 10) <= ?", *before);
    }
    // The application has to match as a whole, apart from ASCII case, while the window title below
    // may match anywhere within the text.
    if (auto application = trimmed(filters.application))
        add("COALESCE(c.source_app, '') = ? COLLATE NOCASE", *application);
    if (auto window_title = trimmed(filters.window_title))
        add("LOWER(COALESCE(c.window_title, '')) LIKE '%' || LOWER(?) || '%'", *window_title);
    if (auto kind = trimmed(filters.kind)) {
        if (*kind != "still" && *kind != "video")
            return velmox::fail(fmt::format("unknown capture kind filter {}", *kind));
        add("c.kind = ?", *kind);
    }
    // False means no condition at all, not that favorites are left out.
    if (filters.favorite)
        add("EXISTS (SELECT 1 FROM capture_tags AS favorite_tag WHERE favorite_tag.capture_id = c.id AND favorite_tag.tag = ?)",
            favorite_tag);
    if (filters.retention_protected)
        add("EXISTS (SELECT 1 FROM capture_tags AS retention_tag WHERE retention_tag.capture_id = c.id AND retention_tag.tag = ?)",
            retention_protected_tag);
    // One condition per tag, joined by AND, so a capture must carry all of them. A tag with the
    // reserved prefix makes the search fail in normalize_tags.
    for (auto& tag : TRY(normalize_tags(filters.tags)))
        add("EXISTS (SELECT 1 FROM capture_tags AS filter_tag WHERE filter_tag.capture_id = c.id AND filter_tag.tag = ? COLLATE NOCASE)",
            std::move(tag));
    return {};
}

// The indexed tags hold the user tags only; the triggers also copy the system tags in.
static Result<void> rebuild_search_tags(sqlite::Connection& connection, std::string_view id)
{
    // Has to come after the last change to capture_tags, since any later insert or delete fires a
    // trigger that writes the reserved tags back. With no user tags group_concat gives NULL, which
    // COALESCE turns into an empty text.
    return connection.execute(
        "UPDATE capture_search SET tags = COALESCE((SELECT group_concat(tag, ' ') FROM capture_tags "
        "WHERE capture_id = ?1 AND tag NOT GLOB '__velmox:*'), '') WHERE rowid = (SELECT rowid FROM captures WHERE id = ?1)",
        { id });
}

// julianday compares moments rather than text, so differing UTC offsets sort correctly. Equal
// times fall back to the higher sequence.
static constexpr std::string_view list_order = "julianday(c.created) DESC, c.sequence DESC";

}

// An unknown id gives an empty list, not an error as in capture_flags.
Result<std::vector<std::string>> Library::capture_tags(std::string_view id)
{
    std::vector<std::string> tags;
    auto statement = TRY(connection.prepare(
        "SELECT tag FROM capture_tags WHERE capture_id = ?1 AND tag NOT GLOB '__velmox:*' ORDER BY tag COLLATE NOCASE"));
    TRY(statement.bind({ id }));
    while (TRY(statement.step()))
        tags.push_back(statement.text(0));
    return tags;
}

Result<search::CaptureFlags> Library::capture_flags(std::string_view id)
{
    if (!entry(id))
        return velmox::fail(fmt::format("cannot load flags for unknown capture {}", id));
    // A SELECT of two EXISTS tests gives exactly one row, whether or not the capture has tags, so
    // one step is enough.
    auto statement = TRY(connection.prepare("SELECT EXISTS(SELECT 1 FROM capture_tags WHERE capture_id = ?1 AND tag = ?2), "
                                            "EXISTS(SELECT 1 FROM capture_tags WHERE capture_id = ?1 AND tag = ?3)"));
    TRY(statement.bind({ id, search::favorite_tag, search::retention_protected_tag }));
    TRY(statement.step());
    auto favorite = TRY(statement.integer(0));
    auto retention_protected = TRY(statement.integer(1));
    return search::CaptureFlags { favorite != 0, retention_protected != 0 };
}

// Reads the tags and flags of the whole library in one pass instead of two queries per capture. A
// capture without any row in capture_tags has no entry in the result, so callers must take a
// missing id as no tags and no flags.
Result<ByCaptureId<CaptureTagging>> all_capture_tagging(Library& library)
{
    // The same tests as capture_tags' and capture_flags' queries; the flags compare in the
    // column's own collation, as there.
    auto statement = TRY(library.connection.prepare("SELECT capture_id, tag, tag GLOB '__velmox:*', tag = ?1, tag = ?2 FROM capture_tags "
                                                    "ORDER BY capture_id, tag COLLATE NOCASE"));
    TRY(statement.bind({ search::favorite_tag, search::retention_protected_tag }));
    ByCaptureId<CaptureTagging> tagging;
    while (TRY(statement.step())) {
        auto const id = statement.text(0);
        auto found = tagging.find(id);
        if (found == tagging.end())
            found = tagging.emplace(id, CaptureTagging {}).first;
        auto const system_tag = TRY(statement.integer(2));
        auto const favorite = TRY(statement.integer(3));
        auto const retention_protected = TRY(statement.integer(4));
        auto& capture = found->second;
        // Reserved tags show up in the flags below and not in the list; a capture with nothing
        // else gets an entry with empty tags.
        if (!system_tag)
            capture.tags.push_back(statement.text(1));
        // A capture spans several rows, so a flag found on one must not be cleared by the next.
        capture.flags.favorite = capture.flags.favorite || favorite != 0;
        capture.flags.retention_protected = capture.flags.retention_protected || retention_protected != 0;
    }
    return tagging;
}

// Replaces the user tags and leaves the flags as they are. Returns the tags as stored, which may
// differ from those given in spacing, order and number. An unknown capture or a bad tag is refused
// before the transaction begins.
Result<std::vector<std::string>> Library::set_capture_tags(std::string_view id, std::vector<std::string> const& tags)
{
    if (!entry(id))
        return velmox::fail(fmt::format("cannot tag unknown capture {}", id));
    auto normalized = TRY(search::normalize_tags(tags));
    auto transaction = TRY_CONTEXT(sqlite::Transaction::deferred(connection), "could not begin capture-tag update");
    // Old tags go first so that a tag being kept does not collide with its own row. normalize_tags
    // has already removed repeats that would break the primary key.
    TRY(connection.execute("DELETE FROM capture_tags WHERE capture_id = ?1 AND tag NOT GLOB '__velmox:*'", { id }));
    for (auto const& tag : normalized)
        TRY(connection.execute("INSERT INTO capture_tags (capture_id, tag) VALUES (?1, ?2)", { id, tag }));
    TRY(search::rebuild_search_tags(connection, id));
    TRY(transaction.commit());
    return normalized;
}

// Writes both flags on each call, so a caller changing one must pass the present value of the
// other.
Result<search::CaptureFlags> Library::set_capture_flags(std::string_view id, bool favorite, bool retention_protected)
{
    if (!entry(id))
        return velmox::fail(fmt::format("cannot update flags for unknown capture {}", id));
    auto transaction = TRY_CONTEXT(sqlite::Transaction::deferred(connection), "could not begin capture-flag update");
    for (auto [set, tag] : { std::pair { favorite, search::favorite_tag }, std::pair { retention_protected, search::retention_protected_tag } }) {
        // Setting a flag that is already set, or clearing one that is not, changes no row and is
        // no error.
        if (set)
            TRY(connection.execute("INSERT OR IGNORE INTO capture_tags (capture_id, tag) VALUES (?1, ?2)", { id, tag }));
        else
            TRY(connection.execute("DELETE FROM capture_tags WHERE capture_id = ?1 AND tag = ?2", { id, tag }));
    }
    TRY(search::rebuild_search_tags(connection, id));
    TRY(transaction.commit());
    return search::CaptureFlags { favorite, retention_protected };
}

// Without a usable word the result is every capture that passes the filters, in list order and
// with no cap. With one, it is at most max_hits, best score first.
Result<std::vector<search::SearchHit>> Library::search_captures(std::string_view query, search::SearchFilters const& filters)
{
    if (count_chars(query) > search::max_query_chars)
        return velmox::fail(fmt::format("search queries cannot exceed {} characters", search::max_query_chars));
    auto match = search::quote_fts_terms(query);
    std::vector<std::string> conditions;
    std::vector<std::string> values;
    // The match text takes ?1 when there is one, so the filters start at ?2, otherwise at ?1. The
    // parameters below must be added in that same order.
    TRY(search::build_filters(filters, conditions, values, match ? 1 : 0));
    std::string where;
    // Every condition brings its own leading AND, so both queries need a condition in front of it;
    // the plain listing uses 1 = 1.
    for (auto const& condition : conditions)
        where += fmt::format(" AND {}", condition);

    std::vector<sqlite::Value> parameters;
    if (match)
        parameters.emplace_back(*match);
    for (auto const& value : values)
        parameters.emplace_back(value);

    if (!match) {
        auto statement = TRY(connection.prepare(
            fmt::format("SELECT c.id, 0.0, NULL\nFROM captures c\nWHERE 1 = 1{}\nORDER BY {}", where, search::list_order)));
        TRY(statement.bind(parameters));
        std::vector<search::SearchHit> hits;
        while (TRY(statement.step()))
            hits.push_back({ statement.text(0), statement.real(1), statement.optional_text(2) });
        return hits;
    }

    // FTS5 hands the matches out best first when asked for its rank order: the join, the
    // filters and snippet() then run only for the rows read, not for every match of a
    // short prefix. The rank is the ranking function's bm25 with the weights below, so the
    // score is exactly -bm25(); equal scores are put in list order here, which is why the
    // rows are read up to the last one that ties with the last hit.
    if (!m_ranking)
        m_ranking = TRY(search::Ranking::install(connection));
    m_ranking->start_query();
    // The weights follow the column order of capture_search: capture_id 0, title 8, source_app 2,
    // window_title 3, tags 5, text 1. Column 5 in snippet() is text, counting from 0, and NULLIF
    // turns an empty snippet into no snippet. Adding or moving a column in that table means
    // changing both. FTS5 ranks better matches lower, so the negated rank grows with relevance.
    auto statement = TRY(connection.prepare(fmt::format("SELECT c.id,\n"
                                                        "-capture_search.rank AS relevance,\n"
                                                        "NULLIF(snippet(capture_search, 5, '', '', ' … ', 18), ''),\n"
                                                        "julianday(c.created), c.sequence\n"
                                                        "FROM capture_search\n"
                                                        "JOIN captures c ON c.id = capture_search.capture_id\n"
                                                        "WHERE capture_search MATCH ?1 AND capture_search.rank MATCH '{}(0.0, 8.0, 2.0, 3.0, 5.0, 1.0)'{}\n"
                                                        "ORDER BY capture_search.rank",
        search::Ranking::function_name, where)));
    TRY(statement.bind(parameters));
    struct Ranked {
        search::SearchHit hit;
        persistence::ListOrderKey order;
    };
    std::vector<Ranked> ranked;
    while (TRY(statement.step())) {
        auto score = statement.real(1);
        // Rows arrive best first, so a different score can only be a worse one. If max_hits were 3
        // and the scores 9, 7, 5, 5, 4, the second 5 would still be read and the 4 would end the
        // loop.
        if (ranked.size() >= search::max_hits && score != ranked.back().hit.score)
            break;
        auto order = TRY(persistence::ListOrderKey::of_row(statement, 3));
        ranked.push_back({ { statement.text(0), score, statement.optional_text(2) }, order });
    }
    std::ranges::sort(ranked, [](Ranked const& a, Ranked const& b) {
        if (a.hit.score != b.hit.score)
            return a.hit.score > b.hit.score;
        return persistence::ListOrderKey::before(a.order, b.order);
    });
    // Cut after the sort, so among equal scores the captures later in list order are the ones
    // dropped.
    if (ranked.size() > search::max_hits)
        ranked.resize(search::max_hits);
    std::vector<search::SearchHit> hits;
    hits.reserve(ranked.size());
    for (auto& row : ranked)
        hits.push_back(std::move(row.hit));
    return hits;
}

// Counts still captures alone, since videos get no recognised text.
Result<search::SearchIndexStatus> Library::search_index_status()
{
    search::SearchIndexStatus status;
    {
        // The version test belongs in the join: in WHERE it would remove the captures that have no
        // current text. With 5 stills, 3 current texts and 1 outdated, the join finds 3, giving 3
        // indexed and 2 pending.
        auto statement = TRY(connection.prepare(
            "SELECT COUNT(o.capture_id), COUNT(*) - COUNT(o.capture_id) FROM captures c "
            "LEFT JOIN ocr_documents o ON o.capture_id = c.id AND o.engine_version >= ?1 WHERE c.kind = 'still'"));
        TRY(statement.bind({ search::ocr_engine_version }));
        TRY(statement.step());
        auto indexed = TRY(statement.integer(0));
        if (indexed < 0)
            return velmox::fail("invalid indexed OCR count");
        auto pending = TRY(statement.integer(1));
        if (pending < 0)
            return velmox::fail("invalid pending OCR count");
        status.indexed = static_cast<std::uint64_t>(indexed);
        status.pending = static_cast<std::uint64_t>(pending);
    }
    auto read_list = [&](std::string_view sql, std::vector<std::string>& into) -> Result<void> {
        auto statement = TRY(connection.prepare(sql));
        while (TRY(statement.step()))
            into.push_back(statement.text(0));
        return {};
    };
    TRY(read_list("SELECT DISTINCT source_app FROM captures WHERE source_app IS NOT NULL AND TRIM(source_app) <> '' "
                  "ORDER BY source_app COLLATE NOCASE",
        status.applications));
    // DISTINCT follows the column's NOCASE collation, so "Work" on one capture and "work" on
    // another give a single entry. Application names above have no such collation and stay apart.
    TRY(read_list("SELECT DISTINCT tag FROM capture_tags WHERE tag NOT GLOB '__velmox:*' ORDER BY tag COLLATE NOCASE", status.tags));
    return status;
}

// Lists the still captures that need text recognition: those with no text or text from an older
// engine version, or all stills when asked. Newest come first.
Result<std::vector<search::OcrCandidate>> Library::ocr_candidates(bool all)
{
    std::vector<search::OcrCandidate> candidates;
    // The gallery asks for these as it opens, on the editor's main thread while the page paints
    // its first frame: room is made once, and each path is one text rather than a path object
    // made of its parts, whose allocations for 100,000 captures held that frame back 300 ms.
    if (entries.loaded())
        candidates.reserve(entries.size());
    // A separator is added just where one is missing. An empty root stays empty, so the path
    // remains relative instead of starting at "/".
    auto root = dir.string();
    if (!root.empty() && root.back() != '/')
        root += '/';
    auto statement = TRY(connection.prepare(fmt::format("SELECT c.id, c.file FROM captures c "
                                                        "LEFT JOIN ocr_documents o ON o.capture_id = c.id WHERE c.kind = 'still' "
                                                        "AND (?1 OR o.capture_id IS NULL OR o.engine_version < ?2) ORDER BY {}",
        search::list_order)));
    TRY(statement.bind({ all ? 1 : 0, search::ocr_engine_version }));
    while (TRY(statement.step())) {
        auto const file = statement.text(1);
        // One bad path fails the whole call, with no partial list.
        TRY(files::check_library_path(file));
        candidates.push_back({ statement.text(0), root + file });
    }
    return candidates;
}

// An empty text is stored as well, which marks the capture as done so that it is not offered
// again. On a repeat the row is updated in place, and the update trigger passes the new text to
// the search index.
Result<void> Library::store_ocr_text(std::string_view id, std::string_view text)
{
    auto const* found = entry(id);
    if (!found || found->kind != domain::CaptureKind::Still)
        return velmox::fail(fmt::format("cannot store OCR for unknown still capture {}", id));
    return connection.execute(
        "INSERT INTO ocr_documents (capture_id, text, indexed_at, engine_version) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(capture_id) DO UPDATE SET text = excluded.text, indexed_at = excluded.indexed_at, "
        "engine_version = excluded.engine_version",
        { id, text, persistence::now_text(), search::ocr_engine_version });
}

// The delete trigger blanks the indexed text of each capture, while titles, applications and tags
// stay searchable. Afterwards all still captures count as pending again.
Result<void> Library::delete_ocr_index()
{
    return connection.execute("DELETE FROM ocr_documents");
}

}
