/*
 * Turns share callouts and agent notes into JSON text and reads them back. On the way out, list
 * and note writers open the outer structure and hand each element to the per-record writers, which
 * append to a Writer the caller owns. On the way in, text is parsed, each object becomes a Record,
 * and the per-record readers copy its members into a struct. The first failing step ends the whole
 * read, so callers get a complete result or an error, never a partial list.
 */
#include "core/library/share_policy.hpp"

#include "core/json/json.hpp"

namespace velmox_core::json {

using library::domain::AgentMetadata;
using library::domain::AgentMetadataAnchor;
using library::domain::ShareCallout;

static constexpr std::string_view metadata_fields[] = { "markdown", "anchors" };

static constexpr ParseOptions strict_options { .max_depth = 128, .duplicates = Duplicates::Keep };

// Emits one complete object, so it fits wherever the writer expects a value: as an array element
// here, or inside a caller's larger document.
void write_share_callout(Writer& writer, ShareCallout const& callout)
{
    writer.begin_object();
    writer.member("number", callout.number);
    writer.member("text", callout.text);
    writer.member("x", callout.x);
    writer.member("y", callout.y);
    writer.member("radius", callout.radius);
    writer.end_object();
}

void write_agent_metadata_anchor(Writer& writer, AgentMetadataAnchor const& anchor)
{
    writer.begin_object();
    writer.member("id", anchor.id);
    writer.member("kind", anchor.kind);
    writer.member("label", anchor.label);
    writer.member("x", anchor.x);
    writer.member("y", anchor.y);
    writer.member("width", anchor.width);
    writer.member("height", anchor.height);
    writer.end_object();
}

std::string write_share_callouts(std::vector<ShareCallout> const& callouts)
{
    std::string out;
    Writer writer(out);
    writer.begin_array();
    for (auto const& callout : callouts)
        write_share_callout(writer, callout);
    writer.end_array();
    return out;
}

void write_agent_metadata(Writer& writer, AgentMetadata const& metadata)
{
    writer.begin_object();
    writer.member("markdown", metadata.markdown);
    // The member is written even when the list is empty, giving "anchors":[]. The reader turns
    // that and an absent member into the same empty vector.
    writer.key("anchors");
    writer.begin_array();
    for (auto const& anchor : metadata.anchors)
        write_agent_metadata_anchor(writer, anchor);
    writer.end_array();
    writer.end_object();
}

std::string write_agent_metadata(AgentMetadata const& metadata)
{
    std::string out;
    Writer writer(out);
    write_agent_metadata(writer, metadata);
    return out;
}

// Checks types, not meaning: a number of 0 or 5000 reads successfully here and is refused only by
// validate_managed_share, which accepts 1 to 999.
velmox::Result<ShareCallout> share_callout_from(Record const& record)
{
    ShareCallout callout;
    callout.number = TRY(record.integer<std::uint32_t>("number"));
    callout.text = TRY(record.string("text"));
    callout.x = TRY(record.f64("x"));
    callout.y = TRY(record.f64("y"));
    callout.radius = TRY(record.f64("radius"));
    return callout;
}

velmox::Result<AgentMetadataAnchor> agent_metadata_anchor_from(Record const& record)
{
    AgentMetadataAnchor anchor;
    anchor.id = TRY(record.string("id"));
    anchor.kind = TRY(record.string("kind"));
    anchor.label = TRY(record.string("label"));
    anchor.x = TRY(record.f64("x"));
    anchor.y = TRY(record.f64("y"));
    anchor.width = TRY(record.f64("width"));
    anchor.height = TRY(record.f64("height"));
    return anchor;
}

velmox::Result<std::vector<ShareCallout>> read_share_callouts(std::string_view text)
{
    auto value = TRY(parse(text, strict_options));
    // The elements are reached through a pointer into the parsed value, so that value has to
    // outlive the loop. An empty array gives an empty vector, not an error.
    auto const* elements = TRY(read_array(value));
    std::vector<ShareCallout> callouts;
    callouts.reserve(elements->size());
    for (auto const& element : *elements) {
        auto record = TRY(Record::read(element, { "struct ShareCallout", share_callout_fields }));
        auto callout = TRY(share_callout_from(record));
        callouts.push_back(std::move(callout));
    }
    return callouts;
}

velmox::Result<AgentMetadata> read_agent_metadata(std::string_view text)
{
    auto value = TRY(parse(text, strict_options));
    auto record = TRY(Record::read(value, { "struct AgentMetadata", metadata_fields }));
    AgentMetadata metadata;
    // Unlike the anchors, the text is required: a note without it fails to read.
    metadata.markdown = TRY(record.string("markdown"));
    // A note without anchors may leave the member out; a present one must be a list.
    if (auto const* anchors = record.field("anchors")) {
        auto const* elements = TRY(read_array(*anchors));
        for (auto const& element : *elements) {
            auto anchor_record = TRY(Record::read(element, { "struct AgentMetadataAnchor", agent_metadata_anchor_fields }));
            auto anchor = TRY(agent_metadata_anchor_from(anchor_record));
            metadata.anchors.push_back(std::move(anchor));
        }
    }
    return metadata;
}

}
