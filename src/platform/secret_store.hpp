#pragma once

#include "platform/error.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Secrets kept by the desktop's keyring (the Secret Service on the session bus), never in
// a file of ours. An item is found by its schema, service and account alone; its label is
// only what keyring managers show. Failures carry the keyring's own text as their message;
// callers put their action in front. There is no fallback: without a Secret Service every
// operation fails. Blocking; any thread.
namespace velmox::platform {

struct SecretKey {
    std::string schema;  // the item's schema name, e.g. "app.velmox.cloud.oauth"
    std::string service; // matched as the "service" attribute
    std::string account; // matched as the "account" attribute

    auto operator<=>(SecretKey const&) const = default;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Whether an item exists, asked without reading (or unlocking) its secret.
    virtual Result<bool> exists(SecretKey const& key) = 0;
    // The item's secret, or none when there is no item.
    virtual Result<std::optional<std::string>> read(SecretKey const& key) = 0;
    // Adds the item, or replaces the secret (and label) of the existing one.
    virtual Result<> store(SecretKey const& key, std::string_view label, std::string_view secret) = 0;
    // Removes the item; no item is not a failure.
    virtual Result<> remove(SecretKey const& key) = 0;
};

// The user's keyring through libsecret.
std::unique_ptr<SecretStore> system_secret_store();
// Connects to the session bus that the keyring is reached through, ahead of the first use,
// for a caller that will load a module meanwhile: the connection's threads are then running
// already, and no thread starts while a module loads. Never fails: a failure is met again by
// the first operation. Any thread.
void prepare_system_secret_store();

// A store in memory, for tests of the code above a keyring. A key can be made to fail
// every operation with a given text.
class MemorySecretStore final : public SecretStore {
public:
    Result<bool> exists(SecretKey const& key) override;
    Result<std::optional<std::string>> read(SecretKey const& key) override;
    Result<> store(SecretKey const& key, std::string_view label, std::string_view secret) override;
    Result<> remove(SecretKey const& key) override;

    void fail_with(std::string message) { m_failure = std::move(message); }
    // The stored label and secret of each item.
    std::map<SecretKey, std::pair<std::string, std::string>> const& items() const { return m_items; }

private:
    std::map<SecretKey, std::pair<std::string, std::string>> m_items;
    std::optional<std::string> m_failure;
};

}
