#pragma once

// The stored form of one queued export: the editor host writes it when it queues an
// export, the library keeps it as the job's request file, and the export runner reads
// it back when the job starts, possibly in a later process after an interruption.
// The request's own members are snake_case; the records inside keep the protocol's
// camelCase names.

#include "editor/protocol/export_records.hpp"
#include "editor/protocol/library_records.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// ("export" itself is a keyword.)
namespace velmox_editor::export_ {

using protocol::ClipJson;
using protocol::CompressionJson;
using protocol::CrashZoomJson;
using protocol::CursorJson;
using protocol::EffectJson;
using protocol::FiltersJson;
using protocol::GifJson;
using protocol::KenBurnsJson;
using protocol::SharePolicy;
using protocol::TrimJson;

struct UploadAction {
    std::string script; // the empty text included
    std::optional<std::string> markdown_text;
    SharePolicy share_policy;

    bool operator==(UploadAction const&) const = default;
};

// What happens with the finished export.
struct SaveAction {
    struct Save {
        bool operator==(Save const&) const = default;
    };
    using Upload = UploadAction;

    std::variant<Save, Upload> value;

    bool operator==(SaveAction const&) const = default;
};

struct StillSource {
    std::string png; // base64
    double duration = 0;
    std::optional<CrashZoomJson> crash_zoom;
    std::optional<KenBurnsJson> ken_burns;

    friend bool operator==(StillSource const& a, StillSource const& b);
};

struct RecordingSource {
    TrimJson trim;
    std::vector<TrimJson> cuts;
    std::string looping; // the command's "loop" text, unread here
    FiltersJson filters;
    std::vector<ClipJson> clips;
    std::optional<CursorJson> cursor;

    friend bool operator==(RecordingSource const& a, RecordingSource const& b);
};

// What is rendered for a media export.
struct PersistedMediaSource {
    using Still = StillSource;
    using Recording = RecordingSource;

    std::variant<Still, Recording> value;

    bool operator==(PersistedMediaSource const&) const = default;
};

// A finished still.
struct PngPayload {
    std::string png; // base64
    CompressionJson compression;

    bool operator==(PngPayload const&) const = default;
};

// An animation or a movie to render: "gif" means an animated GIF, any other format an
// MPEG-4 movie.
struct MediaPayload {
    PersistedMediaSource source;
    std::string format;
    GifJson gif;
    std::vector<EffectJson> effects;

    friend bool operator==(MediaPayload const& a, MediaPayload const& b);
};

struct PersistedExportPayload {
    using Png = PngPayload;
    using Media = MediaPayload;

    std::variant<Png, Media> value;

    bool operator==(PersistedExportPayload const&) const = default;
};

struct PersistedExportRequest {
    std::uint32_t version = 2;
    SaveAction action;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions; // width, height
    PersistedExportPayload payload;

    bool operator==(PersistedExportRequest const&) const = default;
};

// Appends the request as compact JSON: every member in declared order and always
// written, absent values as null, the save action as "save" and the upload action as
// {"upload":{…}}, "kind" first in the payload and the source. Cannot fail. Any thread.
void write_export_request(PersistedExportRequest const& request, std::string& out);

// Reads a request from the whole text. Members may stand in any order and unknown ones
// are skipped at every level; a repeated member, a missing required one, a wrong type,
// a number out of range, an unknown "kind" or action, and anything but white space
// after the request fail with the JSON reader's text and position. The version is not
// judged here: the export runner refuses all but 2. Any thread.
velmox::Result<PersistedExportRequest> parse_export_request(std::string_view text);

}
