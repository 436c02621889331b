#pragma once

#include "editor/session/ports.hpp"
#include "editor/session/s3/objects.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velmox_core::library {
class Library;
}
namespace velmox_editor::session::s3 {
struct S3ObjectPage;
struct S3ImportedImage;
}

// How the session answers the page's S3 commands. Main thread.
namespace velmox_editor::session::responses {

// `s3Buckets` [request id, buckets, error or null]; no buckets on failure.
void send_s3_buckets(WebViewPort& web_view, std::uint64_t request_id, std::expected<std::vector<s3::S3Bucket>, std::string> const& buckets);

// `s3Objects` [request id, bucket, region, prefix, prefixes, objects, token or null, error or
// null]: the bucket, region and prefix as given, empty lists and no token on failure.
void send_s3_objects(WebViewPort& web_view, std::uint64_t request_id, std::string_view bucket, std::string_view region,
    std::string_view prefix, std::expected<s3::S3ObjectPage, std::string> const& page);

// Adds a downloaded image to the library and sends `s3Import` [request id, entry, null], or
// [request id, null, "Could not create the local capture: {}"] with the download's failure or
// the library's.
void finish_s3_import(WebViewPort& web_view, velmox_core::library::Library& library, bool development, std::uint64_t request_id,
    std::expected<s3::S3ImportedImage, std::string> const& image);

}
