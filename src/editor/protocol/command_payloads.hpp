#pragma once

// The payload decoders behind `decode_message`, one per command with members. Each
// takes the command object (its "a" is skipped like any other undeclared name) and
// gives the command's variant or the JSON reader's text naming the faulty member.

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "editor/protocol/message.hpp"
#include "platform/error.hpp"

namespace velmox_editor::protocol::payloads {

using velmox_core::json::Value;

// Media, S3, search and tag commands.
velmox::Result<Message> doc(Value const& payload);
velmox::Result<Message> image(Value const& payload);
velmox::Result<Message> thumbnail(Value const& payload);
velmox::Result<Message> s3_list_buckets(Value const& payload);
velmox::Result<Message> s3_list_objects(Value const& payload);
velmox::Result<Message> s3_import_object(Value const& payload);
velmox::Result<Message> search_captures(Value const& payload);
velmox::Result<Message> ocr_index(Value const& payload);
velmox::Result<Message> set_capture_tags(Value const& payload);
velmox::Result<Message> set_capture_tags_bulk(Value const& payload);

// Flag, selection, share, shortcut, update and permission commands.
velmox::Result<Message> pointer(Value const& payload);
velmox::Result<Message> set_capture_flags(Value const& payload);
velmox::Result<Message> set_capture_flags_bulk(Value const& payload);
velmox::Result<Message> export_captures(Value const& payload);
velmox::Result<Message> compression_estimate(Value const& payload);
velmox::Result<Message> delete_capture(Value const& payload);
velmox::Result<Message> revoke_share(Value const& payload);
velmox::Result<Message> set_share_title(Value const& payload);
velmox::Result<Message> editor_shortcut_recording(Value const& payload);
velmox::Result<Message> new_capture(Value const& payload);
velmox::Result<Message> update_automatic_downloads(Value const& payload);
velmox::Result<Message> screen_permission(Value const& payload);

// Settings, account, window, document and save commands.
velmox::Result<Message> config(Value const& payload);
velmox::Result<Message> cloud_login(Value const& payload);
velmox::Result<Message> cloud_share_settings_save(Value const& payload);
velmox::Result<Message> ui_scale(Value const& payload);
velmox::Result<Message> persist(Value const& payload);
velmox::Result<Message> set_title(Value const& payload);
velmox::Result<Message> picker(Value const& payload);
velmox::Result<Message> copy_image(Value const& payload);
velmox::Result<Message> save(Value const& payload);
velmox::Result<Message> upload(Value const& payload);
velmox::Result<Message> done(Value const& payload);

// Still and video export commands.
velmox::Result<Message> still_export(Value const& payload);
velmox::Result<Message> video_export(Value const& payload);
velmox::Result<Message> cancel_export(Value const& payload);

// The "sharePolicy" of an upload or export: every one carries a policy, the default
// one (no expiry, no passphrase, downloads refused, nothing else) when the page named
// none. Null is refused.
velmox::Result<SharePolicy> share_policy_or_default(velmox_core::json::Record const& record);

}
