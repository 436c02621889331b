/*
 * Turns editor and library records into JSON in two ways. The write_ functions stream a record
 * straight into the caller's string through a core Writer, with write_record and write_records
 * supplying the writer and, for lists, the array around one shared function per record type. The
 * _to_value functions build a Value tree instead, and the larger ones nest the results of the
 * smaller ones. Nothing is kept between calls.
 */
#include "editor/json/page_records.hpp"

#include "core/json/write.hpp"
#include "editor/json/json.hpp"

#include <cmath>
#include <limits>

namespace velmox_editor::json {

namespace core = velmox_core::json;
namespace domain = velmox_core::library::domain;

// Keeps members in the order of the writer.member calls below: a bucket is written as name,
// region, createdAt. By name it would be createdAt, name, region.
static constexpr core::WriteOptions record_form = protocol_write_options(core::MemberOrder::AsStored);

// One record, or a list of them as an array, appended with a record writer.
template<typename T, typename WriteRecord>
static void write_record(std::string& out, T const& record, WriteRecord write)
{
    core::Writer writer(out, record_form);
    write(writer, record);
}

template<typename T, typename WriteRecord>
static void write_records(std::string& out, std::span<T const> records, WriteRecord write)
{
    // One writer spans the whole array, so it can separate the records and the per-record function
    // need not know its position. An empty span gives [].
    core::Writer writer(out, record_form);
    writer.begin_array();
    for (auto const& record : records)
        write(writer, record);
    writer.end_array();
}

void write_update_state(std::string& out, protocol::UpdateState const& state)
{
    core::Writer writer(out, record_form);
    // The member names and their order are chosen by the core function, while
    // update_state_to_value spells out its own; a new member has to be considered in both places.
    velmox_core::update::write_update_state_record(writer, state);
}

void write_application_build(std::string& out, protocol::ApplicationBuild const& build)
{
    write_record(out, build, velmox_core::update::write_application_build_record);
}

void write_update_phase(std::string& out, protocol::UpdatePhase phase)
{
    // A phase is a bare JSON string with no members to order, so it needs no Writer.
    core::write_string(out, velmox_core::update::phase_name(phase));
}

static void write_bucket(core::Writer& writer, session::s3::S3Bucket const& bucket)
{
    // The order of these calls is the order of the members in the text, for a single bucket and
    // for each one in a list.
    writer.begin_object();
    writer.member("name", bucket.name);
    writer.member("region", bucket.region);
    writer.member("createdAt", bucket.created_at);
    writer.end_object();
}

void write_s3_bucket(std::string& out, session::s3::S3Bucket const& bucket)
{
    write_record(out, bucket, write_bucket);
}

void write_s3_buckets(std::string& out, std::span<session::s3::S3Bucket const> buckets)
{
    write_records(out, buckets, write_bucket);
}

static void write_object(core::Writer& writer, session::s3::S3ImageObject const& object)
{
    writer.begin_object();
    writer.member("key", object.key);
    writer.member("name", object.name);
    writer.member("size", object.size);
    writer.member("lastModified", object.last_modified);
    writer.member("eTag", object.etag);
    writer.end_object();
}

void write_s3_object(std::string& out, session::s3::S3ImageObject const& object)
{
    write_record(out, object, write_object);
}

void write_s3_objects(std::string& out, std::span<session::s3::S3ImageObject const> objects)
{
    write_records(out, objects, write_object);
}

static double finite_score(double score)
{
    // Finite scores pass unchanged. Positive infinity becomes about 1.8e308 and negative infinity
    // about -1.8e308; lowest() is needed for the latter because min() is the smallest positive
    // normal double.
    if (std::isnan(score))
        return 0;
    if (std::isinf(score))
        return score > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
    return score;
}

static void write_hit(core::Writer& writer, protocol::CaptureSearchHit const& hit)
{
    writer.begin_object();
    writer.member("id", hit.id);
    // The score is replaced before the writer sees it, and here rather than in the callers, so
    // single hits and lists are both covered.
    writer.member("score", finite_score(hit.score));
    writer.member("snippet", hit.snippet);
    writer.end_object();
}

void write_capture_search_hit(std::string& out, protocol::CaptureSearchHit const& hit)
{
    write_record(out, hit, write_hit);
}

void write_capture_search_hits(std::string& out, std::span<protocol::CaptureSearchHit const> hits)
{
    write_records(out, hits, write_hit);
}

template<typename T>
static Value optional_value(std::optional<T> const& value)
{
    // Tests presence, not content: an optional holding 0 or an empty string keeps that value, and
    // an optional without a value gives null.
    if (!value)
        return nullptr;
    return Value(*value);
}

Value application_build_to_value(protocol::ApplicationBuild const& build)
{
    // The order of insertion does not decide the order of the text: written by name, build comes
    // before version.
    core::Object object;
    object.insert_or_assign("version", build.version);
    object.insert_or_assign("build", build.build);
    return object;
}

Value update_phase_to_value(protocol::UpdatePhase phase)
{
    return Value(velmox_core::update::phase_name(phase));
}

Value update_state_to_value(protocol::UpdateState const& state)
{
    core::Object object;
    object.insert_or_assign("current", application_build_to_value(state.current));
    // The available build is a record, so it goes through application_build_to_value rather than
    // optional_value.
    object.insert_or_assign("available", state.available ? application_build_to_value(*state.available) : Value());
    object.insert_or_assign("phase", update_phase_to_value(state.phase));
    object.insert_or_assign("automaticallyDownloads", state.automatically_downloads);
    object.insert_or_assign("error", optional_value(state.error));
    return object;
}

Value search_index_status_to_value(protocol::SearchIndexStatus const& status)
{
    core::Object object;
    object.insert_or_assign("indexed", status.indexed);
    object.insert_or_assign("pending", status.pending);
    // An empty list becomes [], so the page can tell it from an absent value, which is null
    // elsewhere in these objects.
    object.insert_or_assign("applications", strings_to_array(status.applications));
    object.insert_or_assign("tags", strings_to_array(status.tags));
    return object;
}

Value retention_to_value(velmox_core::config::RetentionPreferences const& retention)
{
    // Each limit is independent. With only max_entries set to 500 the text is
    // {"maxAgeDays":null,"maxBytes":null,"maxEntries":500}; a limit of 0 stays 0 and does not turn
    // into null.
    core::Object object;
    object.insert_or_assign("maxEntries", optional_value(retention.max_entries));
    object.insert_or_assign("maxAgeDays", optional_value(retention.max_age_days));
    object.insert_or_assign("maxBytes", optional_value(retention.max_bytes));
    return object;
}

Value s3_provenance_to_value(domain::CaptureProvenance::S3 const& source)
{
    core::Object object;
    object.insert_or_assign("bucket", source.bucket);
    object.insert_or_assign("key", source.object_key);
    object.insert_or_assign("region", source.region);
    object.insert_or_assign("versionId", optional_value(source.version_id));
    object.insert_or_assign("eTag", optional_value(source.etag));
    return object;
}

Value screenshot_provenance_to_value(domain::ScreenshotProvenance const& file)
{
    core::Object object;
    object.insert_or_assign("path", file.path);
    object.insert_or_assign("modifiedNs", file.modified_ns);
    object.insert_or_assign("bytes", file.source_bytes);
    return object;
}

Value capture_source_to_value(domain::CaptureProvenance const& source)
{
    core::Object object;
    object.insert_or_assign("provider", source.provider());
    // Whatever is not S3 is taken to be a screenshot directory, and std::get throws
    // std::bad_variant_access if it is not. A further alternative in the variant needs its own
    // branch before the else.
    if (auto const* s3 = std::get_if<domain::CaptureProvenance::S3>(&source.source))
        object.insert_or_assign("provenance", s3_provenance_to_value(*s3));
    else
        object.insert_or_assign("provenance", screenshot_provenance_to_value(std::get<domain::CaptureProvenance::ScreenshotDirectory>(source.source).file));
    return object;
}

Value picked_value_to_value(protocol::PickedValue const& picked)
{
    core::Object object;
    // The two kinds have different members, and those of the other kind are left out, not set to
    // null, so a reader must look at kind first. As above, std::get throws for an alternative that
    // is neither emoji nor sticker.
    if (auto const* emoji = std::get_if<protocol::PickedEmoji>(&picked)) {
        object.insert_or_assign("kind", "emoji");
        object.insert_or_assign("text", emoji->text);
        return object;
    }
    auto const& sticker = std::get<protocol::PickedSticker>(picked);
    object.insert_or_assign("kind", "sticker");
    object.insert_or_assign("id", sticker.id);
    object.insert_or_assign("description", sticker.description);
    object.insert_or_assign("png", sticker.png);
    object.insert_or_assign("width", sticker.width);
    object.insert_or_assign("height", sticker.height);
    return object;
}

Value string_map_to_value(std::map<std::string, std::string> const& map)
{
    core::Object object;
    // Map keys become member names as they are; they are unique already, so no entry replaces
    // another. An empty map gives {}.
    for (auto const& [key, text] : map)
        object.insert_or_assign(key, text);
    return object;
}

Value strings_to_array(std::span<std::string const> texts)
{
    // Keeps the order and any duplicates of the input. The array is sized once, before the loop.
    core::Array array;
    array.reserve(texts.size());
    for (auto const& text : texts)
        array.emplace_back(text);
    return array;
}

Value values_to_array(std::span<Value const> values)
{
    // Copies the values, so the result does not depend on the span's storage afterwards.
    return core::Array(values.begin(), values.end());
}

}
