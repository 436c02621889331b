/*
 * Hands out the address of a constant table whose one entry points at bulk_sha256.
 */
#include "platform/modules/digest.hpp"

namespace velmox::platform::modules {

static DigestModule const table {
    .bulk_sha256 = &bulk_sha256,
};

}

extern "C" velmox::platform::modules::DigestModule const* velmox_digest_module()
{
    return &velmox::platform::modules::table;
}
