#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmox_editor::session::s3 {

// One bucket of the user's S3 account, as the S3 worker lists it.
struct S3Bucket {
    std::string name;
    std::optional<std::string> region;
    std::optional<std::string> created_at; // as the service reports it

    bool operator==(S3Bucket const&) const = default;
};

// One image object of a listing page.
struct S3ImageObject {
    std::string key;
    std::string name; // shown to the user, derived from the key
    std::optional<std::string> last_modified;
    std::optional<std::string> etag;
    std::uint64_t size = 0;

    bool operator==(S3ImageObject const&) const = default;
};

}
