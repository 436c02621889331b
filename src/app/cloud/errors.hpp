#pragma once

#include "platform/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmox::cloud {

// One kind of request to the service: the name its HTTP and invalid-JSON errors use, and
// the message of a failure before any answer arrived.
struct Operation {
    std::string_view name;
    std::string_view transport_message;
};

namespace operations {
inline constexpr Operation allocate_upload { "allocate upload", "could not allocate a cloud upload session" };
inline constexpr Operation upload_managed_export { "upload managed export", "could not send managed export" };
inline constexpr Operation plan_direct_upload { "plan direct upload", "could not request direct upload plan" };
// The name of one part's upload carries its number: "upload direct R2 part {}".
inline constexpr std::string_view upload_direct_part_name = "upload direct R2 part {}";
inline constexpr std::string_view upload_direct_part_transport_message = "could not upload direct R2 part";
inline constexpr Operation complete_direct_upload { "complete direct upload", "could not complete direct R2 upload" };
inline constexpr Operation finalize_upload { "finalize upload", "could not finalize cloud upload" };
inline constexpr Operation revoke_hosted_share { "revoke hosted share", "could not revoke hosted share" };
inline constexpr Operation update_hosted_share_name { "update hosted share name", "could not update hosted share name" };
inline constexpr Operation delete_hosted_export { "delete hosted export", "could not delete hosted export" };
inline constexpr Operation load_share_settings { "load share settings", "could not load cloud share settings" };
inline constexpr Operation save_share_settings { "save share settings", "could not save cloud share settings" };
inline constexpr Operation load_cloud_features { "load cloud features", "could not load cloud features" };
}

// A request that reached the service and got a status outside 200 to 299.
struct CloudHttpError {
    std::string operation;
    std::uint16_t status = 0;
    std::string detail;

    // "cloud could not {operation} (HTTP {status}): {detail}", with no cause below it.
    Error error() const;
    // The fields of the failure when it is, at its top, a CloudHttpError (and not an error
    // that merely has one among its causes).
    static std::optional<CloudHttpError> at_top(Error const& error);

    bool operator==(CloudHttpError const&) const = default;
};

// An upload failure that lies in the locally stored export, not in the service, so that
// retrying cannot help. Displayed as its text.
struct PermanentUploadError {
    std::string text;

    Error error() const { return Error { text, {} }; }

    bool operator==(PermanentUploadError const&) const = default;
};

}
