#pragma once

#include "platform/digest.hpp"

// The entry of the VelmoxDigest module: OpenSSL's digest for large inputs, which maps libcrypto.
namespace velmox::platform::modules {

struct DigestModule {
    Sha256 (*bulk_sha256)(std::span<std::uint8_t const>);
};

}

extern "C" velmox::platform::modules::DigestModule const* velmox_digest_module();
