#include "app/cloud/account.hpp"
#include "app/commands/commands.hpp"
#include "core/json/write.hpp"

#include <fmt/core.h>

namespace velmox::application {

Result<> cloud_features_command()
{
    auto const features = TRY(cloud::load_features());
    fmt::print("{}\n", velmox_core::json::to_string(features));
    return {};
}

Result<> cloud_share_settings_command(cli::Cloud::ShareSettings const& options)
{
    auto const settings = options.set ? TRY(cloud::save_share_settings(options.custom_domain, options.fallback_origin))
                                      : TRY(cloud::load_share_settings());
    fmt::print("{}\n", cloud::write_share_settings(settings));
    return {};
}

}
