#pragma once

#include "editor/protocol/library_records.hpp"

namespace velmox_editor::test {

// A share policy with every member set, as the page sends it for a protected share
// with a callout and agent metadata.
inline protocol::SharePolicy full_share_policy()
{
    protocol::SharePolicy policy;
    policy.expires_at = 1800000000;
    policy.passphrase_salt = "c2FsdHNhbHRzYWx0c2FsdA";
    policy.passphrase_verifier = "dmVyaWZpZXJ2ZXJpZmllcnZlcmlmaWVydmVyaWZpZXI";
    policy.allow_download = true;
    policy.callouts = { { 1, "Click here", 0.25, 0.5, 0.02 } };
    policy.agent_metadata = protocol::AgentMetadata { "# Sign in\nPress **1**.", { { "n1", "number", "Sign-in button", 0.2, 0.45, 0.1, 0.1 } } };
    return policy;
}

}
