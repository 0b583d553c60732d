/*
 * Reads, writes and deletes one secret through libsecret's blocking calls. Both entry points take
 * the same path: connect to the service, build the attribute table, then let find_items search,
 * ask for unlocking and refuse anything but zero or one usable item. Only after that is the secret
 * read, replaced, deleted or created. GLib errors are collected in an ErrorSlot and turned into a
 * LayerError, where no_access stands for a locked store and platform for other service failures.
 * Each call opens its own handles and releases them through the smart pointers below.
 */
#include "keychain/secret_service.hpp"

#include <libsecret/secret.h>
#include <memory>

namespace velmora::keychain {
namespace {

// The flag makes searches ignore the schema name, though new items are still stored with it.
// Zero-initialising the struct leaves a null name after the two attributes, which is where
// libsecret stops reading them.
const SecretSchema schema_value = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
}();

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct TableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
// Drops the reference on each item as well as freeing the list nodes, so an item taken from the
// list is valid only while the ItemList lives.
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

// Collects a GError that a call leaves behind.
class ErrorSlot {
  public:
    GError** out() { return &raw_; }
    // Hands over the error and empties the slot. GLib expects a null GError* on entry, so a slot
    // must be emptied like this before a second call can use it.
    ErrorPtr take() { return ErrorPtr(std::exchange(raw_, nullptr)); }
    ~ErrorSlot() {
        if (raw_)
            g_error_free(raw_);
    }

  private:
    GError* raw_ = nullptr;
};

LayerError platform(std::string detail) {
    return {LayerError::Category::platform, std::move(detail)};
}

LayerError no_access(std::string detail) {
    return {LayerError::Category::no_access, std::move(detail)};
}

// A locked collection, or an unlock prompt the user dismissed, leaves the store out of reach;
// every other failure is the platform's.
LayerError from_gerror(const GError* e) {
    // The message is copied, so the result stays valid after the caller frees the GError.
    std::string text = e && e->message ? e->message : "unknown failure";
    if (!e)
        return platform(text);
    if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED)
        return no_access(text);
    if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED)
        return no_access(text);
    if (e->domain == G_DBUS_ERROR && g_dbus_error_is_remote_error(e)) {
        std::unique_ptr<gchar, decltype(&g_free)> name(g_dbus_error_get_remote_error(e), g_free);
        if (name && std::string_view(name.get()) == "org.freedesktop.Secret.Error.IsLocked")
            return no_access(text);
    }
    return platform(text);
}

// The result has a meaning only when `service` stays null, and then it holds a LayerError. On
// success it is an empty optional that merely fills the return type, so callers test the pointer
// and not the result.
Lookup connect(ServicePtr& service) {
    ErrorSlot error;
    service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (service)
        return std::optional<std::string>();
    auto e = error.take();
    // Without a session bus nothing can answer; GLib's own text doesn't say so in words the
    // pages' mapping knows, so the description does.
    if (e && e->domain == G_IO_ERROR)
        return platform(
            std::string("no secret service provider: the session bus is out of reach (") +
            e->message + ")");
    return from_gerror(e.get());
}

// The table is made without free functions and borrows the character data of both strings, so they
// must outlive it and stay unchanged. Both callers pass their own reference parameters, which last
// for the whole call.
TablePtr attributes(const std::string& service, const std::string& account) {
    TablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    return table;
}

// Nothing found in a locked keychain says nothing of what is there: the user is asked to unlock
// the default collection, and while it stays locked the keychain is out of reach.
std::optional<LayerError> default_collection_locked(SecretService* service) {
    ErrorSlot error;
    std::unique_ptr<SecretCollection, ObjectUnref> collection(secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (auto e = error.take())
        return from_gerror(e.get());
    // With no default collection there is nothing to unlock, so the search result stands as a
    // plain absence.
    if (!collection || !secret_collection_get_locked(collection.get()))
        return std::nullopt;
    // The list only borrows the collection: g_list_free releases the node, and the smart pointer
    // keeps the one reference.
    GList* objects = g_list_append(nullptr, collection.get());
    secret_service_unlock_sync(service, objects, nullptr, nullptr, error.out());
    g_list_free(objects);
    if (auto e = error.take())
        return from_gerror(e.get());
    // The unlock call's count is ignored; the lock state read afterwards decides, which also
    // covers a prompt that ended without an error but left the collection locked.
    if (secret_collection_get_locked(collection.get()))
        return no_access("the keychain is locked");
    return std::nullopt;
}

// The items of (service, account), unlocked where the user lets them be.
std::variant<ItemList, LayerError> find_items(SecretService* service, GHashTable* attrs,
                                              bool with_secrets) {
    ErrorSlot error;
    // Without SECRET_SEARCH_ALL the search would return just the first match, and duplicates would
    // go unnoticed. SECRET_SEARCH_UNLOCK asks for locked matches to be unlocked during the search.
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
    if (with_secrets)
        flags |= SECRET_SEARCH_LOAD_SECRETS;
    ItemList items(secret_service_search_sync(service, &item_schema(), attrs,
                                              SecretSearchFlags(flags), nullptr, error.out()));
    if (auto e = error.take())
        return from_gerror(e.get());
    const guint count = g_list_length(items.get());
    // With several matches there is no telling which one is meant, so nothing is read or changed.
    // Two matches give "Entry is matched by 2 credentials: " and both object paths, separated by a
    // comma.
    if (count > 1) {
        std::string list;
        for (GList* l = items.get(); l; l = l->next) {
            if (!list.empty())
                list += ", ";
            list += g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data));
        }
        return LayerError{LayerError::Category::ambiguous,
                          "Entry is matched by " + std::to_string(count) + " credentials: " + list};
    }
    // An item still locked after the search means that the unlocking didn't happen.
    for (GList* l = items.get(); l; l = l->next)
        if (secret_item_get_locked(SECRET_ITEM(l->data)))
            return no_access("the keychain is locked");
    // An empty GList is a null pointer, so this is the case of no match. It matters to writers
    // too, since a new item goes into the default collection.
    if (!items)
        if (auto e = default_collection_locked(service))
            return *e;
    return items;
}

// The label stored with a new item, for people to read; lookups use the attributes instead.
// Account "token" of service "app.session" gives "token (app.session)".
std::string item_label(const std::string& service, const std::string& account) {
    return account + " (" + service + ")";
}

} // namespace

const SecretSchema& item_schema() {
    return schema_value;
}

Lookup read_secret(const std::string& service_name, const std::string& account) {
    ServicePtr service;
    if (auto r = connect(service); !service)
        return r;
    auto attrs = attributes(service_name, account);
    auto found = find_items(service.get(), attrs.get(), true);
    if (auto* e = std::get_if<LayerError>(&found))
        return *e;
    auto& items = std::get<ItemList>(found);
    if (!items)
        return std::optional<std::string>();
    // Taking the first item is enough, because find_items has already turned more than one into an
    // error. The secret itself was loaded by the search, as asked for with `true` above.
    ValuePtr value(secret_item_get_secret(SECRET_ITEM(items->data)));
    if (!value)
        return no_access("the item's secret couldn't be read");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The length is passed on because the secret is raw bytes that need not end in a zero. A zero
    // byte inside it also fails this check and is reported as bad_encoding.
    if (!g_utf8_validate_len(bytes, length, nullptr))
        return LayerError{LayerError::Category::bad_encoding, {}};
    return std::optional<std::string>(std::string(bytes, length));
}

std::optional<LayerError> write_secret(const std::string& service_name, const std::string& account,
                                       const std::optional<std::string>& text) {
    ServicePtr service;
    if (auto r = connect(service); !service)
        return std::get<LayerError>(r);
    auto attrs = attributes(service_name, account);
    // Secrets aren't loaded here: replacing or deleting needs the item but not its old text.
    auto found = find_items(service.get(), attrs.get(), false);
    if (auto* e = std::get_if<LayerError>(&found))
        return *e;
    auto& items = std::get<ItemList>(found);
    ErrorSlot error;
    // No text means delete. When no item matched, the condition stops at the null list and the
    // call succeeds, so deleting twice is fine.
    if (!text) {
        if (items && !secret_item_delete_sync(SECRET_ITEM(items->data), nullptr, error.out()))
            return from_gerror(error.take().get());
        return std::nullopt;
    }
    ValuePtr value(secret_value_new(text->data(), static_cast<gssize>(text->size()), "text/plain"));
    // An existing item gets only a new secret; its label and attributes stay as they were, even if
    // another program stored it.
    if (items) {
        if (!secret_item_set_secret_sync(SECRET_ITEM(items->data), value.get(), nullptr,
                                         error.out()))
            return from_gerror(error.take().get());
        return std::nullopt;
    }
    // Reached only when the search found no item and the default collection didn't turn out to be
    // locked. The same attributes are stored as were searched for, so the next lookup finds this
    // item.
    if (!secret_service_store_sync(
            service.get(), &item_schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
            item_label(service_name, account).c_str(), value.get(), nullptr, error.out()))
        return from_gerror(error.take().get());
    return std::nullopt;
}

} // namespace velmora::keychain
