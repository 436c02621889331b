#include "core/config/cloud_origins.hpp"

#ifndef VELMOX_CLOUD_API_ORIGIN
#    error "VELMOX_CLOUD_API_ORIGIN must name the production cloud API origin"
#endif
#ifndef VELMOX_CLOUD_DEV_API_ORIGIN
#    error "VELMOX_CLOUD_DEV_API_ORIGIN must name the development cloud API origin"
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

}
