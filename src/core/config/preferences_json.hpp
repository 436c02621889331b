#pragma once

#include "core/config/preferences.hpp"
#include "core/json/value.hpp"
#include "platform/error.hpp"

#include <string>
#include <vector>

// config.json as JSON: the lenient reader and the pretty writer. Internal to the config
// module; pure computation, any thread.
namespace velmox_core::config {

// Turns a version-1 document into the current layout in place: version 2, and the retention
// limits that version 1 stored by default (500 entries, 90 days, 2 GiB) become no limit.
// A document whose version is any other non-negative integer is left alone.
void migrate_legacy_preferences(json::Object& document);

struct ReadPreferences {
    Preferences preferences;
    // The members that could not be read and took their defaults, in reading order.
    std::vector<std::string> invalid_members;
};

// Reads every known member on its own from the document: an absent one keeps its default,
// one of the wrong form takes its defaults and is listed. Members the record does not know
// become its other members.
ReadPreferences read_preferences(json::Object document);

// The pretty form of config.json, members in their fixed order, the version as stored, no
// line feed at the end. Fails with "path contains invalid UTF-8 characters" when a folder
// cannot be written as JSON text.
velmox::Result<std::string> write_preferences(Preferences const& preferences);

}
