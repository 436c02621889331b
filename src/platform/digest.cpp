/*
 * Computes digests and keyed digests with GLib and fills buffers from the kernel's random source.
 * Each GLib object is created, fed, read and released within one call, so no state is shared
 * between calls and callers receive plain values. Only the random fill can report a failure.
 */
#include "platform/digest.hpp"
#include "platform/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <glib.h>
#include <sys/random.h>

namespace velmox::platform {

Sha256 sha256(std::span<std::uint8_t const> bytes)
{
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    // g_checksum_update takes a signed length: feed very large inputs in pieces.
    constexpr std::size_t piece = std::size_t(1) << 30;
    // An empty input skips the loop and gives the digest of no bytes; 2.5 GiB takes three updates,
    // of 1, 1 and 0.5 GiB.
    for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
        auto const length = std::min(piece, bytes.size() - offset);
        g_checksum_update(checksum, bytes.data() + offset, gssize(length));
    }
    Sha256 digest {};
    // Goes in as the room in the array and comes back as the bytes written. Reading the digest
    // closes the checksum, so no update may follow.
    gsize length = digest.size();
    g_checksum_get_digest(checksum, digest.data(), &length);
    g_checksum_free(checksum);
    return digest;
}

Sha256 sha256(std::string_view bytes)
{
    return sha256(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
}

std::string to_hex(Sha256 const& digest)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (auto const byte : digest) {
        // High half first: 0xA7 becomes "a7".
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

std::string sha1_hex(std::string_view bytes)
{
    gchar* text = g_compute_checksum_for_data(G_CHECKSUM_SHA1, reinterpret_cast<guchar const*>(bytes.data()), bytes.size());
    std::string hex(text);
    g_free(text);
    return hex;
}

Sha256 hmac_sha256(std::span<std::uint8_t const> key, std::string_view message)
{
    GHmac* hmac = g_hmac_new(G_CHECKSUM_SHA256, key.data(), key.size());
    g_hmac_update(hmac, reinterpret_cast<guchar const*>(message.data()), gssize(message.size()));
    Sha256 digest {};
    gsize length = digest.size();
    g_hmac_get_digest(hmac, digest.data(), &length);
    g_hmac_unref(hmac);
    return digest;
}

Result<> fill_random(std::span<std::uint8_t> bytes)
{
    // getrandom may return fewer bytes than asked, so each round continues after those already
    // filled.
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto const got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(system_error("could not read random bytes", errno));
        }
        filled += std::size_t(got);
    }
    return {};
}

}
