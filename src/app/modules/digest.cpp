/*
 * Forwards bulk SHA-256 to the digest module's table and falls back to the plain sha256 when that
 * module cannot be loaded, so hashing never reports a loading failure.
 */
#include "app/modules/load.hpp"
#include "platform/modules/digest.hpp"

namespace velmox::platform {

using modules::DigestModule;

static Result<DigestModule const*> const& digest()
{
    return velmox::modules::table<DigestModule>("VelmoxDigest", "velmox_digest_module");
}

Sha256 bulk_sha256(std::span<std::uint8_t const> bytes)
{
    auto const& module = digest();
    if (!module)
        return sha256(bytes);
    return (*module)->bulk_sha256(bytes);
}

void prepare_bulk_sha256()
{
    (void)digest();
}

}
