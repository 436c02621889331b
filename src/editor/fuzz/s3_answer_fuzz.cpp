// libFuzzer target for the S3 client's readers of what the service (or anything answering at
// a user's endpoint) sends back: any body read as a bucket list, an object listing, a bucket
// location or an error either fails with a message or gives values the import can show, and
// every timestamp read is normalized to a form that reads back to itself.

#include "core/fuzz/check.hpp"
#include "editor/session/s3/client.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using namespace velmox_editor::session::s3;
using velmox_fuzz::check;
using velmox_fuzz::text;

static void check_failure(velmox::Error const& error)
{
    check(error.message.starts_with("could not read the S3 answer: "));
}

static void check_timestamp(std::optional<std::string> const& normalized)
{
    if (!normalized)
        return;
    check(normalized->ends_with('Z'));
    check(normalize_timestamp(*normalized) == normalized);
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto const body = text(data, size);

    if (auto const buckets = read_bucket_list(body); buckets) {
        for (auto const& bucket : *buckets) {
            check(!bucket.name.empty());
            check_timestamp(bucket.created_at);
        }
    } else {
        check_failure(buckets.error());
    }

    if (auto const listing = read_object_listing(body); listing) {
        for (auto const& object : listing->objects)
            check_timestamp(object.last_modified);
    } else {
        check_failure(listing.error());
    }

    if (auto const location = read_bucket_location(body); location)
        check(!location->has_value() || !(*location)->empty());
    else
        check_failure(location.error());

    (void)read_service_error(body);
    // The same text as a timestamp on its own, as an expiry in a credential cache is read.
    check_timestamp(normalize_timestamp(body));
    (void)parse_timestamp(body);
    return 0;
}
