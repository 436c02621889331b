#pragma once

#include "platform/error.hpp"

#include <optional>
#include <string>
#include <string_view>

// The checks and names the S3 worker applies to what the page and the service give it. Any
// thread.
namespace velmox_editor::session::s3 {

// Fails with "S3 bucket name is invalid" for a name that is blank (Unicode white space only)
// or holds a control character. A valid name is used as given, untrimmed.
velmox::Result<> validate_bucket(std::string_view bucket);

// The region to use for a bucket whose region text is `region`: "us-east-1" when there is
// none or it is blank, "eu-west-1" for "EU" (the service's old name), else the trimmed text.
std::string normalize_bucket_region(std::optional<std::string_view> region);

// Fails with "S3 region is invalid" unless the region is one host label (ASCII letters,
// digits and hyphens, 1 to 63 of them): it becomes part of a host name and of the signature.
velmox::Result<> validate_region(std::string_view region);

// The key's last "/"-separated part with control characters shown as U+FFFD, or "Unnamed
// image" when that is blank.
std::string object_display_name(std::string_view key);

// Whether a lower-cased failure text says the credentials are missing, wrong or expired.
bool is_credential_error(std::string_view lower_text);

// The user's message for a failed S3 action ("list S3 buckets"): the credentials form when
// the failure's whole description says so, else the permissions form. The failure's own text
// is never part of it.
std::string describe_s3_error(std::string_view action, velmox::Error const& failure);

}
