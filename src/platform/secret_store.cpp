#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace velmox::platform {

namespace {

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct SchemaDeleter {
    void operator()(SecretSchema* schema) const { secret_schema_unref(schema); }
};
using SchemaPtr = std::unique_ptr<SecretSchema, SchemaDeleter>;

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

// Items are matched by service and account only, whatever schema name another program
// wrote them under.
SchemaPtr make_schema(std::string const& name)
{
    return SchemaPtr(secret_schema_new(name.c_str(), SECRET_SCHEMA_DONT_MATCH_NAME,
        "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
        "account", SECRET_SCHEMA_ATTRIBUTE_STRING,
        nullptr));
}

// The table points into the key, which must outlive it.
HashTablePtr make_attributes(SecretKey const& key)
{
    HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(key.service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(key.account.c_str()));
    return table;
}

// A search leaves a few bytes of each found item's D-Bus set-up behind inside libsecret. The
// leak checker cannot tell them from ours by their stack, as GLib keeps no frame pointers, so
// it is told to overlook what the search itself allocates.
struct LibraryAllocationsIgnored {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler disabler;
#endif
};

std::unexpected<Error> keyring_failure(GErrorPtr const& error)
{
    return fail(error && error->message ? std::string(error->message) : std::string("unknown keyring error"));
}

class LibsecretStore final : public SecretStore {
public:
    Result<bool> exists(SecretKey const& key) override
    {
        auto schema = make_schema(key.schema);
        auto attributes = make_attributes(key);
        GError* raw_error = nullptr;
        GList* found = nullptr;
        {
            [[maybe_unused]] LibraryAllocationsIgnored const ignored;
            // Without SECRET_SEARCH_LOAD_SECRETS or _UNLOCK the search neither reads the
            // secret nor prompts for the keyring's password.
            found = secret_password_searchv_sync(schema.get(), attributes.get(), SECRET_SEARCH_NONE, nullptr, &raw_error);
        }
        GErrorPtr error(raw_error);
        if (error)
            return keyring_failure(error);
        bool const any = found != nullptr;
        g_list_free_full(found, g_object_unref);
        return any;
    }

    Result<std::optional<std::string>> read(SecretKey const& key) override
    {
        auto schema = make_schema(key.schema);
        auto attributes = make_attributes(key);
        GError* raw_error = nullptr;
        gchar* secret = secret_password_lookupv_sync(schema.get(), attributes.get(), nullptr, &raw_error);
        GErrorPtr error(raw_error);
        if (error)
            return keyring_failure(error);
        if (!secret)
            return std::optional<std::string>();
        std::string text(secret);
        secret_password_free(secret);
        return std::optional<std::string>(std::move(text));
    }

    Result<> store(SecretKey const& key, std::string_view label, std::string_view secret) override
    {
        auto schema = make_schema(key.schema);
        auto attributes = make_attributes(key);
        std::string const label_text(label);
        std::string const secret_text(secret);
        GError* raw_error = nullptr;
        secret_password_storev_sync(schema.get(), attributes.get(), SECRET_COLLECTION_DEFAULT, label_text.c_str(), secret_text.c_str(), nullptr, &raw_error);
        GErrorPtr error(raw_error);
        if (error)
            return keyring_failure(error);
        return remove_other_items(key, secret_text);
    }

    // The keyring replaces only an item whose attributes are all the same, so one with this
    // service and account but another schema, or none, stays beside the new one, and a later
    // read may return either. Every such item goes once the new one is stored, which is kept:
    // the first found that holds the new secret.
    static Result<> remove_other_items(SecretKey const& key, std::string const& secret)
    {
        auto schema = make_schema(key.schema);
        auto attributes = make_attributes(key);
        GError* raw_error = nullptr;
        GList* found = nullptr;
        {
            [[maybe_unused]] LibraryAllocationsIgnored const ignored;
            auto const flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
            found = secret_service_search_sync(nullptr, schema.get(), attributes.get(), flags, nullptr, &raw_error);
        }
        GErrorPtr error(raw_error);
        if (error)
            return keyring_failure(error);
        std::unique_ptr<GList, void (*)(GList*)> items(found, [](GList* list) { g_list_free_full(list, g_object_unref); });
        bool kept = false;
        for (GList* node = items.get(); node; node = node->next) {
            auto* item = static_cast<SecretItem*>(node->data);
            SecretValue* value = secret_item_get_secret(item);
            bool const holds_new = value && secret_value_get_text(value) && secret == secret_value_get_text(value);
            if (value)
                secret_value_unref(value);
            if (holds_new && !kept) {
                kept = true;
                continue;
            }
            secret_item_delete_sync(item, nullptr, &raw_error);
            GErrorPtr deleted(raw_error);
            raw_error = nullptr;
            if (deleted)
                return keyring_failure(deleted);
        }
        return {};
    }

    Result<> remove(SecretKey const& key) override
    {
        auto schema = make_schema(key.schema);
        auto attributes = make_attributes(key);
        GError* raw_error = nullptr;
        secret_password_clearv_sync(schema.get(), attributes.get(), nullptr, &raw_error);
        GErrorPtr error(raw_error);
        if (error)
            return keyring_failure(error);
        return {};
    }
};

}

std::unique_ptr<SecretStore> system_secret_store()
{
    return std::make_unique<LibsecretStore>();
}

void prepare_system_secret_store()
{
    // GIO keeps one session-bus connection per process, which libsecret then takes; the
    // reference held here keeps it open for the process's life.
    static GDBusConnection* const connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    (void)connection;
}

Result<bool> MemorySecretStore::exists(SecretKey const& key)
{
    if (m_failure)
        return fail(*m_failure);
    return m_items.contains(key);
}

Result<std::optional<std::string>> MemorySecretStore::read(SecretKey const& key)
{
    if (m_failure)
        return fail(*m_failure);
    auto const found = m_items.find(key);
    if (found == m_items.end())
        return std::optional<std::string>();
    return std::optional<std::string>(found->second.second);
}

Result<> MemorySecretStore::store(SecretKey const& key, std::string_view label, std::string_view secret)
{
    if (m_failure)
        return fail(*m_failure);
    m_items[key] = { std::string(label), std::string(secret) };
    return {};
}

Result<> MemorySecretStore::remove(SecretKey const& key)
{
    if (m_failure)
        return fail(*m_failure);
    m_items.erase(key);
    return {};
}

}
