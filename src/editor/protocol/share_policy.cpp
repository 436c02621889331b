/*
 * Converts share policies between JSON and the library's records. decode_share_policy reads the
 * outer object and hands callouts and agent metadata to decoders of their own, and the metadata
 * decoder does the same with its anchors. The positions setting is passed down every level, so an
 * error deep inside treats positions as the outer caller asked. write_share_policy goes the other
 * way into the caller's writer and leaves the nested parts to the library.
 */
#include "editor/protocol/share_policy.hpp"

#include "core/json/record.hpp"
#include "editor/protocol/export_records.hpp"
#include "editor/protocol/payload.hpp"

namespace velmox_editor::protocol {

namespace json = velmox_core::json;

velmox::Result<SharePolicy> decode_share_policy(json::Value const& value, json::Positions positions)
{
    static constexpr std::string_view fields[] = { "expiresAt", "passphraseSalt", "passphraseVerifier", "allowDownload", "callouts", "agentMetadata" };
    auto record = TRY(read_payload(value, "struct SharePolicy", fields, positions));
    SharePolicy policy;
    policy.expires_at = TRY(record.optional_integer<std::int64_t>("expiresAt"));
    policy.passphrase_salt = TRY(record.optional_string("passphraseSalt"));
    policy.passphrase_verifier = TRY(record.optional_string("passphraseVerifier"));
    // The one required member of a policy: {"allowDownload":true} decodes, with the rest empty or
    // without a value.
    policy.allow_download = TRY(record.boolean("allowDownload"));
    policy.callouts = TRY(read_optional_list(record, "callouts", [positions](json::Value const& element) { return decode_share_callout(element, positions); }));
    // Null has to count as absent, because write_share_policy writes null for a policy without
    // metadata and that text must decode again.
    if (auto const* metadata = record.field("agentMetadata"); metadata && !metadata->is_null())
        policy.agent_metadata = TRY(decode_agent_metadata(*metadata, positions));
    return policy;
}

velmox::Result<ShareCallout> decode_share_callout(json::Value const& value, json::Positions positions)
{
    // Field list and conversion both come from the library and have to stay a pair: the conversion
    // reads from the record that this list produced.
    auto record = TRY(read_payload(value, "struct ShareCallout", json::share_callout_fields, positions));
    return json::share_callout_from(record);
}

velmox::Result<AgentMetadata> decode_agent_metadata(json::Value const& value, json::Positions positions)
{
    static constexpr std::string_view fields[] = { "markdown", "anchors" };
    auto record = TRY(read_payload(value, "struct AgentMetadata", fields, positions));
    AgentMetadata metadata;
    metadata.markdown = TRY(record.string("markdown"));
    metadata.anchors = TRY(read_optional_list(record, "anchors", [positions](json::Value const& element) { return decode_agent_metadata_anchor(element, positions); }));
    return metadata;
}

velmox::Result<AgentMetadataAnchor> decode_agent_metadata_anchor(json::Value const& value, json::Positions positions)
{
    auto record = TRY(read_payload(value, "struct AgentMetadataAnchor", json::agent_metadata_anchor_fields, positions));
    return json::agent_metadata_anchor_from(record);
}

void write_share_policy(json::Writer& writer, SharePolicy const& policy)
{
    writer.begin_object();
    writer.member("expiresAt", policy.expires_at);
    writer.member("passphraseSalt", policy.passphrase_salt);
    writer.member("passphraseVerifier", policy.passphrase_verifier);
    writer.member("allowDownload", policy.allow_download);
    // This only names the member; exactly one value has to follow before the next key or the end
    // of the object.
    writer.key("callouts");
    write_list(writer, policy.callouts, write_share_callout);
    writer.key("agentMetadata");
    write_optional(writer, policy.agent_metadata, [](json::Writer& inner, AgentMetadata const& metadata) { write_agent_metadata(inner, metadata); });
    writer.end_object();
}

}
