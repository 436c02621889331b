#pragma once

// How the records that cross to the page are written. Record writers append compact
// text with the members in the record's own order, every member present (null for an
// absent value); value builders give a Value, whose members are written in ascending
// name order. Neither fails. Any thread.

#include "core/config/preferences.hpp"
#include "core/json/value.hpp"
#include "core/library/domain.hpp"
#include "editor/protocol/library_records.hpp"
#include "editor/protocol/records.hpp"
#include "editor/protocol/update_records.hpp"
#include "editor/session/s3/objects.hpp"

#include <map>
#include <span>
#include <string>

namespace velmox_editor::json {

using velmox_core::json::Value;

void write_update_state(std::string& out, protocol::UpdateState const& state);
void write_application_build(std::string& out, protocol::ApplicationBuild const& build);
void write_update_phase(std::string& out, protocol::UpdatePhase phase);
void write_s3_bucket(std::string& out, session::s3::S3Bucket const& bucket);
void write_s3_buckets(std::string& out, std::span<session::s3::S3Bucket const> buckets);
void write_s3_object(std::string& out, session::s3::S3ImageObject const& object);
void write_s3_objects(std::string& out, std::span<session::s3::S3ImageObject const> objects);

// Search hits for the "captureSearch" event. A score that is not finite is written as
// the nearest finite number (NaN as 0), never as null: the event's schema needs a
// number, and an event that fails its check would leave the page's search unanswered.
void write_capture_search_hit(std::string& out, protocol::CaptureSearchHit const& hit);
void write_capture_search_hits(std::string& out, std::span<protocol::CaptureSearchHit const> hits);

Value update_state_to_value(protocol::UpdateState const& state);
Value application_build_to_value(protocol::ApplicationBuild const& build);
Value update_phase_to_value(protocol::UpdatePhase phase);
Value search_index_status_to_value(protocol::SearchIndexStatus const& status);
// The retention section of the preferences, in the form of the protocol's Retention.
Value retention_to_value(velmox_core::config::RetentionPreferences const& retention);
// {"provider":"s3"|"screenshotDirectory","provenance":{...}}.
Value capture_source_to_value(velmox_core::library::domain::CaptureProvenance const& source);
Value s3_provenance_to_value(velmox_core::library::domain::CaptureProvenance::S3 const& source);
Value screenshot_provenance_to_value(velmox_core::library::domain::ScreenshotProvenance const& file);
// {"kind":"emoji","text":…} or {"kind":"sticker","id":…,"description":…,"png":…,"width":…,"height":…}.
Value picked_value_to_value(protocol::PickedValue const& picked);
Value string_map_to_value(std::map<std::string, std::string> const& map);
Value strings_to_array(std::span<std::string const> texts);
Value values_to_array(std::span<Value const> values);

}
