/*
 * Computes the Authorization header: the request is reduced to one canonical text, the text is
 * hashed, and the hash is signed with a key derived from the secret, day, region and service.
 * Encoding, lower-casing and sorting make the signed text independent of the order of the query
 * and the headers. Nothing is sent from here, so the sender must use the same encoding, date and
 * payload hash, or the service computes a different signature.
 */
#include "editor/session/s3/signer.hpp"

#include "platform/digest.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fmt/core.h>
#include <span>

namespace velmox_editor::session::s3 {

using velmox::platform::Sha256;

static Sha256 hmac(std::span<std::uint8_t const> key, std::string_view message)
{
    return velmox::platform::hmac_sha256(key, message);
}

std::string sha256_hex(std::string_view bytes)
{
    return velmox::platform::to_hex(velmox::platform::sha256(bytes));
}

std::string amz_date_now()
{
    auto const now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // The Z in the format below is literal text, so the time must be broken down as UTC. gmtime_r
    // fills this local struct instead of a shared one, which lets several threads call it.
    std::tm utc {};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Works on bytes, not characters: "é" in UTF-8 becomes "%C3%A9", and a space becomes "%20", not
// "+".
std::string uri_encode(std::string_view text, bool keep_slash)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        bool const unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~' || (keep_slash && c == '/');
        if (unreserved) {
            out += c;
            continue;
        }
        // A plain char above 0x7F may be negative, and shifting it would give an index outside the
        // digits.
        auto const byte = static_cast<unsigned char>(c);
        out += '%';
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

std::string canonical_query(QueryParameters const& query)
{
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(query.size());
    for (auto const& [key, value] : query)
        encoded.emplace_back(uri_encode(key, false), uri_encode(value, false));
    // Sorted after encoding, since that can change the order: "a-" comes before "a/" as plain
    // text, but after it once the slash has made it "a%2F".
    std::ranges::sort(encoded);
    std::string out;
    for (auto const& [key, value] : encoded) {
        if (!out.empty())
            out += '&';
        out += key;
        out += '=';
        out += value;
    }
    return out;
}

// Changes ASCII letters only, whatever the locale.
static std::string lower(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    return out;
}

// Trimmed, with each run of spaces inside the value made one space.
static std::string canonical_header_value(std::string_view value)
{
    std::string out;
    for (char c : value) {
        bool const space = c == ' ' || c == '\t';
        // Leading blanks find the output empty and repeated ones find a space at its end, so both
        // are skipped. " a \t b " leaves the loop as "a b " and loses its last space below.
        if (space && (out.empty() || out.back() == ' '))
            continue;
        out += space ? ' ' : c;
    }
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string authorization(SignedRequest const& request, AwsCredentials const& credentials, std::string_view region,
    std::string_view amz_date, std::string_view service)
{
    std::vector<std::pair<std::string, std::string>> headers;
    headers.reserve(request.headers.size());
    for (auto const& [name, value] : request.headers)
        headers.emplace_back(lower(name), canonical_header_value(value));
    // The header lines and the list of signed names are both built from this order, so they agree.
    std::ranges::sort(headers);

    std::string canonical_headers;
    std::string signed_headers;
    for (auto const& [name, value] : headers) {
        canonical_headers += fmt::format("{}:{}\n", name, value);
        if (!signed_headers.empty())
            signed_headers += ';';
        signed_headers += name;
    }
    // Each header line already ends in a newline, so the one in the format leaves the blank line
    // that Signature Version 4 expects before the signed names.
    auto const canonical_request = fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, uri_encode(request.path, true),
        canonical_query(request.query), canonical_headers, signed_headers, request.payload_hash);

    // "20130524T000000Z" gives "20130524". The scope and the first derived key must use the same
    // day.
    auto const date = amz_date.substr(0, 8);
    auto const scope = fmt::format("{}/{}/{}/aws4_request", date, region, service);
    auto const string_to_sign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amz_date, scope, sha256_hex(canonical_request));

    auto const secret = "AWS4" + credentials.secret_access_key;
    // Each HMAC is the key of the next, so the order is fixed and the final key fits only one day,
    // region and service.
    auto const date_key = hmac(std::span(reinterpret_cast<std::uint8_t const*>(secret.data()), secret.size()), date);
    auto const region_key = hmac(date_key, region);
    auto const service_key = hmac(region_key, service);
    auto const signing_key = hmac(service_key, "aws4_request");
    auto const signature = velmox::platform::to_hex(hmac(signing_key, string_to_sign));

    return fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}", credentials.access_key_id, scope,
        signed_headers, signature);
}

}
