// The secret store over the Secret Service (gnome-keyring, KeePassXC, ...). Every operation opens
// its own service proxy under a main context of its own, so it works from any thread, follows
// the session bus of the moment and never takes the process down when the bus goes away.

#include <glib.h>
#include <libsecret/secret.h>

#include <optional>
#include <string>

#include "platform/secret_store.h"

namespace tolmare::platform {

namespace {

constexpr const char* locked_detail = "de sleutelbos is vergrendeld";

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema v{};
        v.name = "nl.dravoli.tolmare";
        // Items are found by their three attributes alone, whichever program stored them.
        v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        v.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        v.attributes[2] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return v;
    }();
    return &s;
}

std::string message_of(GError* err) {
    if (!err) return "onbekende fout";
    if (g_dbus_error_is_remote_error(err)) g_dbus_error_strip_remote_error(err);
    return err->message;
}

// The service cannot be reached (no bus, no daemon, no answer) or will not open: no access.
// Anything else the service answered is a failure of the store.
bool is_access_error(const GError* err) {
    if (!err) return false;
    if (err->domain == G_DBUS_ERROR) {
        switch (err->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
                return true;
            default:
                return false;
        }
    }
    if (err->domain == G_IO_ERROR) return err->code == G_IO_ERROR_CLOSED || err->code == G_IO_ERROR_TIMED_OUT;
    return err->domain == SECRET_ERROR && err->code == SECRET_ERROR_IS_LOCKED;
}

Error from_gerror(GError* err) {
    const bool access = is_access_error(err);
    const std::string text = message_of(err);
    if (err) g_error_free(err);
    return access ? no_storage_access_error(text) : platform_failure_error(text);
}

// One connection to the Secret Service, torn down with everything it created.
class Connection {
public:
    Connection() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~Connection() {
        if (service_) g_object_unref(service_);
        if (bus_) g_object_unref(bus_);
        // Let pending callbacks of the objects above release what they hold.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Status open() {
        GError* err = nullptr;
        // The session bus as it is now; held for the whole operation so the service below
        // shares it. Losing the bus must not end the process.
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!bus_) return access_failure(err);
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
        service_ = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
        if (!service_) return access_failure(err);
        return {};
    }

    SecretService* service() const { return service_; }

    // Whether the collection new secrets go to is locked; an unknown state counts as locked.
    bool default_collection_locked() {
        GError* err = nullptr;
        SecretCollection* c =
            secret_collection_for_alias_sync(service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
        if (err) {
            g_error_free(err);
            return true;
        }
        if (!c) return false;  // no default collection: nothing can be stored in it yet
        const bool locked = secret_collection_get_locked(c);
        g_object_unref(c);
        return locked;
    }

private:
    // Whatever keeps the service from opening means there is no access to it.
    static Error access_failure(GError* err) {
        const std::string text = message_of(err);
        if (err) g_error_free(err);
        return no_storage_access_error(text);
    }

    GMainContext* context_;
    GDBusConnection* bus_ = nullptr;
    SecretService* service_ = nullptr;
};

class Attributes {
public:
    explicit Attributes(const SecretAddress& a)
        : table_(secret_attributes_build(schema(), "service", a.service.c_str(), "username", a.user.c_str(),
                                         "target", a.target.c_str(), nullptr)) {}
    ~Attributes() { g_hash_table_unref(table_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    GHashTable* get() const { return table_; }

private:
    GHashTable* table_;
};

class KeyringStore final : public SecretStore {
public:
    Result<std::string> read(const SecretAddress& address) override {
        Connection c;
        if (auto s = c.open(); !s) return std::move(s).error();
        Attributes attrs(address);
        GError* err = nullptr;
        // Unlocking may ask the user; what stays locked is an error, never "nothing stored".
        GList* items = secret_service_search_sync(
            c.service(), schema(), attrs.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
            nullptr, &err);
        if (err) return from_gerror(err);
        std::optional<Result<std::string>> found;
        bool locked = false;
        for (GList* l = items; l && !found; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            if (secret_item_get_locked(item)) {
                locked = true;
                continue;
            }
            SecretValue* value = secret_item_get_secret(item);
            if (!value) {
                found = platform_failure_error("geheim niet geladen");
                continue;
            }
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            if (g_utf8_validate(bytes, static_cast<gssize>(length), nullptr))
                found = std::string(bytes, length);
            else
                found = bad_encoding_error();
            secret_value_unref(value);
        }
        g_list_free_full(items, g_object_unref);
        if (found) return std::move(*found);
        if (locked || c.default_collection_locked()) return no_storage_access_error(locked_detail);
        return no_entry_error();
    }

    Status write(const SecretAddress& address, std::string_view secret) override {
        Connection c;
        if (auto s = c.open(); !s) return s;
        Attributes attrs(address);
        const std::string label = "Tolmare " + address.user;
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        GError* err = nullptr;
        // The login keyring of this machine; a replaced item keeps its place.
        const gboolean ok = secret_service_store_sync(c.service(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), value, nullptr, &err);
        secret_value_unref(value);
        if (!ok) return from_gerror(err);
        return {};
    }

    Status remove(const SecretAddress& address) override {
        Connection c;
        if (auto s = c.open(); !s) return s;
        Attributes attrs(address);
        GError* err = nullptr;
        const gboolean removed = secret_service_clear_sync(c.service(), schema(), attrs.get(), nullptr, &err);
        if (err) return from_gerror(err);
        if (removed) return {};
        if (c.default_collection_locked()) return no_storage_access_error(locked_detail);
        return no_entry_error();
    }
};

}  // namespace

std::shared_ptr<SecretStore> make_keyring_store() { return std::make_shared<KeyringStore>(); }

}  // namespace tolmare::platform
