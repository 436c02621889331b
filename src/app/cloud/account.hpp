#pragma once

#include "core/json/value.hpp"
#include "platform/error.hpp"

#include <optional>
#include <string>

// The signed-in account's share-domain settings and feature flags. Each call loads the
// preferences and builds its own context. Blocking, on the caller's thread.
namespace velmox::cloud {

struct ShareSettings {
    std::string managed_domain;
    std::optional<std::string> custom_domain;
    std::optional<std::string> fallback_origin;

    bool operator==(ShareSettings const&) const = default;
};

// Fail as the preferences, the context or the request fail.
Result<ShareSettings> load_share_settings();
// Replaces both values; an absent one is sent as null, which clears it on the service.
// Returns the settings the service answered with.
Result<ShareSettings> save_share_settings(std::optional<std::string> const& custom_domain, std::optional<std::string> const& fallback_origin);

// The account's evaluated feature assignments: any JSON value, passed on unread.
Result<velmox_core::json::Value> load_features();

// One compact object: managedDomain, customDomain, fallbackOrigin, absent ones as null.
std::string write_share_settings(ShareSettings const& settings);

}
