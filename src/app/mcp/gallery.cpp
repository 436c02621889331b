/*
 * Answers the two gallery tools, one searching and paging through captures and the other
 * inspecting a single capture. Both check their numeric arguments first, then open the library
 * afresh for the call, and both describe a capture through capture_item_json so that its members
 * look the same in either answer. Failures travel up through TRY, so a call yields a complete
 * result or an error, not a partial list. Text held by the library passes through a lossy UTF-8
 * conversion on its way into the JSON.
 */
#include "app/mcp/tools.hpp"
#include "core/library/library.hpp"
#include "core/text/unicode.hpp"
#include "core/thumbnail/thumbnail.hpp"

#include <cmath>
#include <fmt/core.h>

namespace velmox::mcp::gallery {

using json::Array;
using json::Object;
using json::Value;
using velmox_core::library::Library;
using velmox_core::library::domain::Entry;

// Bounds the offset a caller may ask for and is reported back as matchLimit. The error text in
// list_gallery and the tool's schema spell out 500 as well, so change them together.
static constexpr std::size_t match_limit = 500;

// Texts other programs wrote may not be UTF-8; they go out readable rather than ending the call.
static Value stored_text(std::optional<std::string> const& text)
{
    return text ? Value(velmox_core::text::to_utf8_lossy(*text)) : Value(nullptr);
}

static Array texts(std::vector<std::string> const& values)
{
    Array list;
    for (auto const& value : values)
        list.push_back(velmox_core::text::to_utf8_lossy(value));
    return list;
}

// Tags and flags are not part of the entry and are looked up by its id. If one of these lookups or
// the path conversion fails, the whole item fails.
static Result<Object> capture_item_json(Library& library, Entry const& entry)
{
    auto const tags = TRY(library.capture_tags(entry.id));
    auto const flags = TRY(library.capture_flags(entry.id));
    auto const path = TRY(path_text(library.dir / entry.file));
    Object source { { "application", stored_text(entry.source_app) },
        { "windowId", entry.source_window_id ? Value(*entry.source_window_id) : Value(nullptr) }, { "windowTitle", stored_text(entry.window_title) } };
    return Object {
        { "bytes", entry.bytes },
        { "created", velmox_core::text::to_utf8_lossy(entry.created) },
        { "flags", Object { { "favorite", flags.favorite }, { "retentionProtected", flags.retention_protected } } },
        { "height", entry.height },
        { "id", velmox_core::text::to_utf8_lossy(entry.id) },
        { "kind", entry.kind == velmox_core::library::domain::CaptureKind::Video ? "video" : "still" },
        { "path", path },
        { "source", std::move(source) },
        { "tags", texts(tags) },
        { "title", stored_text(entry.title) },
        { "width", entry.width },
    };
}

// A hit carries an id, score and snippet, so the rest comes from the library entry. Hits keep
// their order, and one id without an entry fails the whole call rather than leaving a gap in the
// page.
static Result<Array> search_hits_json(Library& library, std::span<velmox_core::library::search::SearchHit const> hits)
{
    Array items;
    for (auto const& hit : hits) {
        auto const* entry = library.entry(hit.id);
        if (!entry)
            return fail("capture is no longer in the gallery");
        auto item = TRY(capture_item_json(library, *entry));
        // A NaN or infinite score has no JSON form and becomes null.
        item.push_back({ "score", std::isfinite(hit.score) ? Value(hit.score) : Value(nullptr) });
        item.push_back({ "snippet", stored_text(hit.snippet) });
        items.push_back(std::move(item));
    }
    return items;
}

// The search returns its full list of hits and the page is cut from it here, so matchedCount
// counts the matches before paging, while libraryCount counts the library's entries whatever the
// filters.
Result<Value> list_gallery(Object const& arguments)
{
    auto const query = TRY(string_arg(arguments, "query")).value_or("");
    auto const limit = TRY(integer_arg(arguments, "limit", 20));
    auto const offset = TRY(integer_arg(arguments, "offset", 0));
    if (limit < 1 || limit > 100 || offset > match_limit)
        return fail("limit must be between 1 and 100; offset must be between 0 and 500");
    velmox_core::library::search::SearchFilters filters;
    // An absent tags member means no tag filter. One element that is not a string rejects the
    // list, since skipping it would widen the search without the caller knowing.
    if (auto const* tags = arguments.find("tags")) {
        auto const* list = tags->as_array();
        if (!list)
            return fail("tags must be an array of strings");
        for (auto const& tag : *list) {
            if (!tag.as_string())
                return fail("tags must be an array of strings");
            filters.tags.push_back(*tag.as_string());
        }
    }
    // These go to the search as given: a kind outside the schema's enum or a malformed date is not
    // caught here.
    filters.kind = TRY(string_arg(arguments, "kind"));
    filters.application = TRY(string_arg(arguments, "application"));
    filters.window_title = TRY(string_arg(arguments, "window_title"));
    filters.created_after = TRY(string_arg(arguments, "created_after"));
    filters.created_before = TRY(string_arg(arguments, "created_before"));
    filters.favorite = TRY(bool_arg(arguments, "favorite", false));

    auto library = TRY(Library::open());
    auto const hits = TRY(library.search_captures(query, filters));
    // Clamping first to the number of hits keeps the subtraction below from wrapping around. With
    // 45 hits, offset 40 and limit 20, first is 40 and count is 5; with 10 hits and offset 30,
    // first is 10 and count is 0.
    auto const first = std::min<std::size_t>(offset, hits.size());
    auto const count = std::min<std::size_t>(limit, hits.size() - first);
    auto items = TRY(search_hits_json(library, std::span(hits).subspan(first, count)));
    auto const status = TRY(library.search_index_status());
    // The next page starts after the last capture returned. With 45 hits and limit 20, offset 20
    // gives 40, while offset 40 gives 45, which is not below 45, so nextOffset is null and paging
    // ends.
    auto const next = offset + count;
    Object structured {
        { "captures", std::move(items) },
        { "libraryCount", library.entries.size() },
        { "matchLimit", match_limit },
        { "matchedCount", hits.size() },
        { "nextOffset", next < hits.size() ? Value(next) : Value(nullptr) },
        { "offset", offset },
        { "searchIndex", Object { { "applications", texts(status.applications) }, { "indexed", status.indexed }, { "pending", status.pending },
                             { "tags", texts(status.tags) } } },
    };
    return tool_result("Local Velmox gallery", std::move(structured));
}

// The range of max_pixels is checked even when no preview is wanted. A preview that cannot be made
// fails the call, so a caller who needs just the metadata should turn include_preview off.
Result<Value> get_capture(Object const& arguments)
{
    auto const id = TRY(string_arg(arguments, "capture_id"));
    if (!id)
        return fail("get_capture requires capture_id");
    auto const include_preview = TRY(bool_arg(arguments, "include_preview", true));
    auto const max_pixels = TRY(integer_arg(arguments, "max_pixels", 960));
    if (max_pixels < 64 || max_pixels > 2048)
        return fail("max_pixels must be between 64 and 2048");
    auto library = TRY(Library::open());
    // The entry is a pointer obtained from library, which therefore has to stay in scope while it
    // is used.
    auto const* entry = library.entry(*id);
    if (!entry)
        return fail(fmt::format("capture {} is not in the gallery", *id));
    auto const path = library.dir / entry->file;
    // This overload reports trouble through error instead of throwing. An unreadable path thus
    // gives false and ends in the same message as a missing file.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return fail(fmt::format("capture media is missing: {}", velmox_core::text::to_utf8_lossy(path.native())));
    auto item = TRY(capture_item_json(library, *entry));
    if (!include_preview)
        return tool_result(fmt::format("Gallery capture {}", *id), std::move(item));
    // The range check above has already limited the value to 2048, so the narrowing loses nothing.
    auto const pixels = static_cast<std::uint32_t>(max_pixels);
    auto const preview = entry->kind == velmox_core::library::domain::CaptureKind::Video ? velmox_core::thumbnail::generate_video(path, pixels)
                                                                                          : velmox_core::thumbnail::generate_still(path, pixels);
    if (!preview)
        return fail(preview.error());
    item.push_back({ "preview", Object { { "height", preview->height }, { "mediaType", "image/png" }, { "width", preview->width } } });
    // A view of the bytes owned by preview, not a copy; preview must live until tool_result has
    // encoded them. The structured part gets just the size and media type, and the image travels
    // as its own content item.
    std::string_view const png(reinterpret_cast<char const*>(preview->png.data()), preview->png.size());
    return tool_result(fmt::format("Gallery capture {}", *id), std::move(item), png);
}

}
