#pragma once

#include <string_view>

// The cloud service's API and sign-in origins, fixed when Velmox is built (the CMake cache
// values VELMOX_CLOUD_API_ORIGIN, VELMOX_CLOUD_DEV_API_ORIGIN, VELMOX_CLOUD_WEB_ORIGIN and
// VELMOX_CLOUD_DEV_WEB_ORIGIN).
namespace velmox_core::config {

// The origin new preferences point at: a secure web address of scheme and host.
std::string_view production_api_origin();

// The origin that replaces a preferences address on this machine's port 8787, where a
// development deployment of the service runs.
std::string_view development_api_origin();

// The web origins that present the production and the development sign-in pages.
std::string_view production_web_origin();
std::string_view development_web_origin();

}
