#include "platform/digest.hpp"

#include <openssl/evp.h>

namespace velmox::platform {

Sha256 bulk_sha256(std::span<std::uint8_t const> bytes)
{
    Sha256 digest {};
    // Only an allocation failure inside OpenSSL fails a digest it provides itself.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_sha256(), nullptr) != 1)
        return sha256(bytes);
    return digest;
}

void prepare_bulk_sha256()
{
}

}
