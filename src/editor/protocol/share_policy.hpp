#pragma once

// The share settings of an upload, decoded from commands and stored requests into the
// library's own records and written back in the same JSON form.

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/json/write.hpp"
#include "editor/protocol/library_records.hpp"
#include "platform/error.hpp"

namespace velmox_editor::protocol {

// Decoders, for command payloads (positions omitted) and stored text (positions
// reported). Unknown members are skipped; absent and null optional members give no
// value and absent lists the empty list; a repeat, a wrong type, an integer out of
// range or a missing required member fails with the JSON reader's text naming it.
// No ranges are applied: the library checks a policy when it creates the share.
velmox::Result<SharePolicy> decode_share_policy(velmox_core::json::Value const& value, velmox_core::json::Positions positions);
velmox::Result<ShareCallout> decode_share_callout(velmox_core::json::Value const& value, velmox_core::json::Positions positions);
velmox::Result<AgentMetadata> decode_agent_metadata(velmox_core::json::Value const& value, velmox_core::json::Positions positions);
velmox::Result<AgentMetadataAnchor> decode_agent_metadata_anchor(velmox_core::json::Value const& value, velmox_core::json::Positions positions);

// Compact, every member in declared order, no value as null, lists always as arrays.
// They cannot fail.
void write_share_policy(velmox_core::json::Writer& writer, SharePolicy const& policy);
// The parts of a policy are written by the library, whose records they are.
using velmox_core::json::write_agent_metadata;
using velmox_core::json::write_agent_metadata_anchor;
using velmox_core::json::write_share_callout;

}
