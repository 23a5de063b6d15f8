#include "PlatformKitLinux/keychain/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <memory>
#include <optional>

#include "PlatformKit/dispatch/MainThreadGuard.h"

namespace pellory::platform {
namespace {

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemsFree {
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};

using ErrorPointer = std::unique_ptr<GError, ErrorFree>;
using ServicePointer = std::unique_ptr<SecretService, ObjectUnref>;
using Attributes = std::unique_ptr<GHashTable, TableUnref>;
using ValuePointer = std::unique_ptr<SecretValue, ValueUnref>;
using ItemsPointer = std::unique_ptr<GList, ItemsFree>;

const SecretSchema* schema() {
    static const SecretSchema instance = [] {
        SecretSchema schema{};
        schema.name = "com.veskor.pellory.GenericPassword";
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return schema;
    }();
    return &instance;
}

// D-Bus strings are UTF-8 without NUL; anything else would be cut short or refused by GLib.
bool isAttributeText(std::string_view text) {
    return text.empty() || g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

Attributes attributesFor(std::string_view service, std::string_view account) {
    Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), g_strndup(service.data(), service.size()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"), g_strndup(account.data(), account.size()));
    return attributes;
}

KeychainStatus statusFor(const GError& error) {
    if (error.domain == SECRET_ERROR) {
        switch (error.code) {
        case SECRET_ERROR_IS_LOCKED: return KeychainStatus::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT: return KeychainStatus::itemNotFound;
        default: return KeychainStatus::ioError;
        }
    }
    if (error.domain == G_DBUS_ERROR) {
        switch (error.code) {
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED: return KeychainStatus::authorizationFailed;
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND: return KeychainStatus::unavailable;
        default: return KeychainStatus::ioError;
        }
    }
    if (error.domain == G_IO_ERROR) {
        switch (error.code) {
        case G_IO_ERROR_PERMISSION_DENIED: return KeychainStatus::authorizationFailed;
        case G_IO_ERROR_CLOSED:
        case G_IO_ERROR_TIMED_OUT:
        case G_IO_ERROR_CONNECTION_REFUSED:
        case G_IO_ERROR_NOT_CONNECTED:
        case G_IO_ERROR_BROKEN_PIPE: return KeychainStatus::unavailable;
        default: return KeychainStatus::ioError;
        }
    }
    return KeychainStatus::ioError;
}

// The shared connection to the Secret Service with an encrypted session for the secrets.
// Any failure here means no usable service answered.
std::expected<ServicePointer, KeychainStatus> connect() {
    GError* error = nullptr;
    ServicePointer service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    ErrorPointer owned(error);
    if (!service) return std::unexpected(KeychainStatus::unavailable);
    return service;
}

// Matching items, unlocked ones first; an empty list is a null pointer.
std::expected<ItemsPointer, KeychainStatus> search(SecretService* service, GHashTable* attributes,
                                                   SecretSearchFlags flags) {
    GError* error = nullptr;
    ItemsPointer items(secret_service_search_sync(service, schema(), attributes, flags, nullptr, &error));
    ErrorPointer owned(error);
    if (owned) return std::unexpected(statusFor(*owned));
    return items;
}

// CreateItem with replace: the service rewrites a matching item in the collection in one step,
// so the previous secret stays unless the new one was stored.
KeychainStatus store(SecretService* service, GHashTable* attributes, std::string_view account, std::string_view data) {
    const std::string label = "Pellory: " + std::string(account);
    const char* bytes = data.empty() ? "" : data.data();
    ValuePointer value(secret_value_new(bytes, static_cast<gssize>(data.size()), "text/plain"));
    GError* error = nullptr;
    const bool stored = secret_service_store_sync(service, schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                  label.c_str(), value.get(), nullptr, &error);
    ErrorPointer owned(error);
    if (owned) return statusFor(*owned);
    return stored ? KeychainStatus::success : KeychainStatus::ioError;
}

enum class Existing { mustNotExist, mustExist };

KeychainStatus write(std::string_view service, std::string_view account, std::string_view data, Existing rule) {
    if (!isAttributeText(service) || !isAttributeText(account)) return KeychainStatus::ioError;
    auto connection = connect();
    if (!connection) return connection.error();
    Attributes attributes = attributesFor(service, account);
    auto found = search(connection->get(), attributes.get(), SECRET_SEARCH_NONE);
    if (!found) return found.error();
    if (rule == Existing::mustNotExist && *found) return KeychainStatus::duplicateItem;
    if (rule == Existing::mustExist && !*found) return KeychainStatus::itemNotFound;
    return store(connection->get(), attributes.get(), account, data);
}

}  // namespace

KeychainStatus SecretServiceKeychain::add(std::string_view service, std::string_view account, std::string_view data) {
    expectOffMainThread("Secret Service add");
    return write(service, account, data, Existing::mustNotExist);
}

KeychainStatus SecretServiceKeychain::update(std::string_view service, std::string_view account,
                                             std::string_view data) {
    expectOffMainThread("Secret Service update");
    return write(service, account, data, Existing::mustExist);
}

std::expected<std::string, KeychainStatus> SecretServiceKeychain::copy(std::string_view service,
                                                                       std::string_view account) {
    expectOffMainThread("Secret Service copy");
    if (!isAttributeText(service) || !isAttributeText(account)) return std::unexpected(KeychainStatus::ioError);
    auto connection = connect();
    if (!connection) return std::unexpected(connection.error());
    Attributes attributes = attributesFor(service, account);
    // The service may ask the user to unlock the keyring; a refusal leaves the item locked.
    auto found = search(connection->get(), attributes.get(), SECRET_SEARCH_UNLOCK);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(KeychainStatus::itemNotFound);
    auto* item = static_cast<SecretItem*>((*found)->data);
    if (secret_item_get_locked(item)) return std::unexpected(KeychainStatus::interactionNotAllowed);

    GError* error = nullptr;
    const bool loaded = secret_item_load_secret_sync(item, nullptr, &error);
    ErrorPointer owned(error);
    if (owned) return std::unexpected(statusFor(*owned));
    ValuePointer value(loaded ? secret_item_get_secret(item) : nullptr);
    if (!value) return std::unexpected(KeychainStatus::ioError);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
}

KeychainStatus SecretServiceKeychain::remove(std::string_view service, std::string_view account) {
    expectOffMainThread("Secret Service remove");
    if (!isAttributeText(service) || !isAttributeText(account)) return KeychainStatus::ioError;
    auto connection = connect();
    if (!connection) return connection.error();
    Attributes attributes = attributesFor(service, account);
    const auto everyMatch = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    auto found = search(connection->get(), attributes.get(), everyMatch);
    if (!found) return found.error();
    if (!*found) return KeychainStatus::itemNotFound;

    std::optional<KeychainStatus> failure;
    int deleted = 0;
    for (GList* node = found->get(); node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item)) {
            failure = KeychainStatus::interactionNotAllowed;
            continue;
        }
        GError* error = nullptr;
        const bool gone = secret_item_delete_sync(item, nullptr, &error);
        ErrorPointer owned(error);
        if (owned) {
            // Deleted by someone else meanwhile: not ours to report.
            if (!g_error_matches(owned.get(), SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) failure = statusFor(*owned);
        } else if (gone) {
            ++deleted;
        }
    }
    if (failure) return *failure;
    return deleted > 0 ? KeychainStatus::success : KeychainStatus::itemNotFound;
}

}  // namespace pellory::platform
