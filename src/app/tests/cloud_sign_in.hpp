#pragma once

#include "app/cloud/context.hpp"
#include "app/oauth/credential.hpp"
#include "app/oauth/service_url.hpp"
#include "core/config/cloud_origins.hpp"
#include "core/config/preferences.hpp"

#include <gtest/gtest.h>

// The cloud tests' signed-in production account: saved preferences with the cloud on
// and the client "cli", and a stored credential in the sandbox's keyring.
namespace velmox::cloud::test_account {

inline void set_cloud_enabled(bool enabled)
{
    velmox_core::config::Preferences preferences;
    preferences.cloud = { .enabled = enabled, .oauth_client_id = "cli" };
    EXPECT_TRUE(preferences.save());
}

inline void sign_in(std::string const& access_token = "access-1")
{
    set_cloud_enabled(true);
    auto const api = oauth::validate_service_url(velmox_core::config::production_api_origin()).value();
    oauth::StoredTokens tokens { oauth::issuer(api), "cli", "6f1d1a5e-8a57-4a54-9d1e-4f4b0d8c2f10", access_token, std::nullopt, std::nullopt };
    EXPECT_TRUE(oauth::save_stored_tokens(api, "cli", tokens));
}

}
