/*
 * Hands out the four cloud service origins that the build passes in as preprocessor macros.
 * Compilation stops at an #error while one of them is undefined, so each function has a value to
 * return, and callers need no error path.
 */
#include "core/config/cloud_origins.hpp"

#ifndef VELMOX_CLOUD_API_ORIGIN
#    error "VELMOX_CLOUD_API_ORIGIN must name the production cloud API origin"
#endif
#ifndef VELMOX_CLOUD_DEV_API_ORIGIN
#    error "VELMOX_CLOUD_DEV_API_ORIGIN must name the development cloud API origin"
#endif
#if !defined(VELMOX_CLOUD_WEB_ORIGIN) || !defined(VELMOX_CLOUD_DEV_WEB_ORIGIN)
#    error "VELMOX_CLOUD_WEB_ORIGIN and VELMOX_CLOUD_DEV_WEB_ORIGIN must name the sign-in origins"
#endif

namespace velmox_core::config {

std::string_view production_api_origin()
{
    return VELMOX_CLOUD_API_ORIGIN;
}

std::string_view development_api_origin()
{
    return VELMOX_CLOUD_DEV_API_ORIGIN;
}

std::string_view production_web_origin()
{
    return VELMOX_CLOUD_WEB_ORIGIN;
}

std::string_view development_web_origin()
{
    return VELMOX_CLOUD_DEV_WEB_ORIGIN;
}

}
