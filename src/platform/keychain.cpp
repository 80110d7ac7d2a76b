// The credential store of the operating system. On Windows, one generic credential per key in the
// Credential Manager; elsewhere, one item per key in the freedesktop Secret Service, with the
// attributes `service` and `username` so that any other client of the service finds the same
// entries (secret-tool lookup service tavrel-tools username github.token).
#include "platform/keychain.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/unicode.hpp"

#ifdef _WIN32
// windows.h first: wincred.h uses its types without including it.
#include <windows.h>

#include <wincred.h>

#include "platform/windows_credential.hpp"
#else
#include <unistd.h>

#include <libsecret/secret.h>

#include "platform/dynamic_library.hpp"
#endif

namespace tavrel::platform {

KeychainError KeychainError::no_entry() {
    return {KeychainFailure::NoEntry, "No matching entry found in secure storage"};
}

KeychainError KeychainError::too_long(std::string_view attribute, std::size_t limit) {
    return {KeychainFailure::TooLong, "Attribute '" + std::string(attribute) +
                                          "' is longer than platform limit of " +
                                          std::to_string(limit) + " chars"};
}

KeychainError KeychainError::bad_name(std::string_view attribute) {
    return {KeychainFailure::BadName, "Attribute '" + std::string(attribute) +
                                          "' holds a NUL character or bytes that are not UTF-8"};
}

KeychainError KeychainError::bad_encoding() {
    return {KeychainFailure::BadEncoding, "Data is not UTF-8 encoded"};
}

KeychainError KeychainError::no_storage_access(std::string_view detail) {
    return {KeychainFailure::NoStorageAccess,
            "Couldn't access platform secure storage: " + std::string(detail)};
}

KeychainError KeychainError::platform_failure(std::string_view detail) {
    return {KeychainFailure::PlatformFailure,
            "Platform secure storage failure: " + std::string(detail)};
}

KeychainError KeychainError::given_up(std::string_view why) {
    KeychainError error{KeychainFailure::NoStorageAccess, std::string(why)};
    error.unreachable = true;
    error.unanswered = true;
    return error;
}

#ifdef _WIN32

namespace {

std::wstring wide(std::string_view text) {
    const std::u16string units = utf8_to_utf16(text);
    return std::wstring(units.begin(), units.end());
}

} // namespace

KeychainResult<KeychainEntry> KeychainEntry::create(std::string_view service,
                                                    std::string_view key) {
    auto record = wincred::make_record(service, key);
    if (!record)
        return tl::unexpected(std::move(record.error()));
    return KeychainEntry(std::string(service), std::string(key));
}

KeychainResult<void> KeychainEntry::set_secret(std::string_view secret) const {
    auto record = wincred::make_record(m_service, m_key);
    if (!record)
        return tl::unexpected(std::move(record.error()));
    auto blob = wincred::encode_blob(secret);
    if (!blob)
        return tl::unexpected(std::move(blob.error()));

    std::wstring target = wide(record->target_name);
    std::wstring user = wide(record->user_name);
    std::wstring alias = wide(record->target_alias);
    std::wstring comment = wide(record->comment);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.Flags = 0;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.TargetAlias = alias.data();
    credential.Comment = comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob->size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob->data());
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    BOOL ok = CredWriteW(&credential, 0);
    DWORD code = ok ? ERROR_SUCCESS : GetLastError();
    SecureZeroMemory(blob->data(), blob->size());
    if (!ok)
        return tl::unexpected(wincred::from_windows_error(code));
    return {};
}

KeychainResult<std::string> KeychainEntry::get_secret() const {
    auto record = wincred::make_record(m_service, m_key);
    if (!record)
        return tl::unexpected(std::move(record.error()));
    std::wstring target = wide(record->target_name);
    PCREDENTIALW found = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
        return tl::unexpected(wincred::from_windows_error(GetLastError()));
    }
    std::string_view blob(reinterpret_cast<const char*>(found->CredentialBlob),
                          found->CredentialBlobSize);
    auto secret = wincred::decode_blob(blob);
    CredFree(found);
    return secret;
}

KeychainResult<void> KeychainEntry::delete_credential() const {
    auto record = wincred::make_record(m_service, m_key);
    if (!record)
        return tl::unexpected(std::move(record.error()));
    std::wstring target = wide(record->target_name);
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
        return tl::unexpected(wincred::from_windows_error(GetLastError()));
    }
    return {};
}

// The Credential Manager is part of every Windows session; there is nothing to ask.
KeychainResult<void> probe_keychain() {
    return {};
}

// The Credential Manager answers from the session's own process at once.
bool keychain_may_wait() {
    return false;
}

void give_up_on_keychain(std::string_view) {}

KeychainResult<std::vector<std::string>> service_secrets(std::string_view service) {
    // Target names are "{key}.{service}"; the filter's one wildcard takes any key.
    const std::wstring filter = wide("*." + std::string(service));
    DWORD count = 0;
    PCREDENTIALW* found = nullptr;
    if (!CredEnumerateW(filter.c_str(), 0, &count, &found)) {
        const DWORD code = GetLastError();
        if (code == wincred::k_error_not_found)
            return std::vector<std::string>{};
        return tl::unexpected(wincred::from_windows_error(code));
    }
    std::vector<std::string> out;
    for (DWORD i = 0; i < count; ++i) {
        if (found[i]->Type != CRED_TYPE_GENERIC)
            continue;
        std::string_view blob(reinterpret_cast<const char*>(found[i]->CredentialBlob),
                              found[i]->CredentialBlobSize);
        if (auto secret = wincred::decode_blob(blob))
            out.push_back(std::move(*secret));
    }
    CredFree(found);
    return out;
}

#else

namespace {

// The Secret Service library (and GLib under it) is opened by the first keychain operation, so
// commands that never touch the keychain never load it.
#define TAVREL_SECRET_FUNCTIONS(X)                                                                 \
    X(secret_service_get_sync)                                                                     \
    X(secret_service_search_sync)                                                                  \
    X(secret_service_store_sync)                                                                   \
    X(secret_item_get_locked)                                                                      \
    X(secret_item_get_modified)                                                                    \
    X(secret_item_load_secret_sync)                                                                \
    X(secret_item_get_secret)                                                                      \
    X(secret_item_delete_sync)                                                                     \
    X(secret_value_new)                                                                            \
    X(secret_value_get)                                                                            \
    X(secret_value_unref)                                                                          \
    X(secret_error_get_quark)                                                                      \
    X(g_cancellable_new)                                                                           \
    X(g_cancellable_cancel)                                                                        \
    X(g_error_free)                                                                                \
    X(g_hash_table_new)                                                                            \
    X(g_hash_table_insert)                                                                         \
    X(g_hash_table_unref)                                                                          \
    X(g_list_free_full)                                                                            \
    X(g_object_unref)                                                                              \
    X(g_dbus_error_strip_remote_error)                                                             \
    X(g_dbus_error_quark)                                                                          \
    X(g_io_error_quark)                                                                            \
    X(g_str_hash)                                                                                  \
    X(g_str_equal)

struct SecretApi {
#define TAVREL_SECRET_MEMBER(name) decltype(&::name) name = nullptr;
    TAVREL_SECRET_FUNCTIONS(TAVREL_SECRET_MEMBER)
#undef TAVREL_SECRET_MEMBER
};

KeychainResult<const SecretApi*> bind_secret_api() {
    auto bound = DynamicLibrary::bind_for_the_process<SecretApi>(
        {"libsecret-1.so.0"}, [](const DynamicLibrary& library, SecretApi& api) {
            core::Result<void> each;
#define TAVREL_SECRET_BIND(name)                                                                   \
    if (each)                                                                                      \
        each = library.bind(api.name, #name);
            TAVREL_SECRET_FUNCTIONS(TAVREL_SECRET_BIND)
#undef TAVREL_SECRET_BIND
            return each;
        });
    if (!bound)
        return tl::unexpected(KeychainError::no_storage_access(bound.error().message()));
    return *bound;
}

const KeychainResult<const SecretApi*>& load_secret_api() {
    static const KeychainResult<const SecretApi*> loaded = bind_secret_api();
    return loaded;
}

// Every operation starts with connect(), which loads the library first.
const SecretApi& secret_api() {
    return **load_secret_api();
}

} // namespace

namespace {

constexpr std::string_view k_content_type = "text/plain";

struct ErrorDeleter {
    void operator()(GError* e) const { secret_api().g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ObjectDeleter {
    void operator()(gpointer o) const { secret_api().g_object_unref(o); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectDeleter>;

struct ItemListDeleter {
    void operator()(GList* l) const {
        secret_api().g_list_free_full(l, secret_api().g_object_unref);
    }
};
using ItemList = std::unique_ptr<GList, ItemListDeleter>;

struct HashTableDeleter {
    void operator()(GHashTable* t) const { secret_api().g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ValueDeleter {
    void operator()(SecretValue* v) const { secret_api().secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

// The message without GDBus's "GDBus.Error:name: " prefix, which tells a person nothing more.
std::string message_of(GError* error) {
    if (error == nullptr)
        return "unknown failure";
    secret_api().g_dbus_error_strip_remote_error(error);
    return error->message;
}

bool is_access_failure(const GError* error) {
    if (error == nullptr)
        return false;
    if (error->domain == secret_api().secret_error_get_quark()) {
        return error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT;
    }
    if (error->domain == secret_api().g_dbus_error_quark()) {
        // The last two: the collection to store into does not exist (no keyring was created).
        return error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
               error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
               error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_TIMEOUT ||
               error->code == G_DBUS_ERROR_TIMED_OUT || error->code == G_DBUS_ERROR_DISCONNECTED ||
               error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND ||
               error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED ||
               error->code == G_DBUS_ERROR_UNKNOWN_OBJECT ||
               error->code == G_DBUS_ERROR_UNKNOWN_METHOD;
    }
    return error->domain == secret_api().g_io_error_quark();
}

KeychainError from_gerror(GError* raw) {
    ErrorPtr error(raw);
    std::string message = message_of(raw);
    if (is_access_failure(raw))
        return KeychainError::no_storage_access(message);
    return KeychainError::platform_failure(message);
}

// A reference to a GLib object, let go of by the last holder.
using Cancellable = std::shared_ptr<GCancellable>;

// The operations under way and why the store was given up on, if it was. Never destroyed: a
// thread may still be inside an operation as the process ends. No GLib call is made under the
// mutex: GLib takes locks of its own inside its calls (its type lock among them), and ours held
// across one orders the two against the paths that take ours alone, a lock-order cycle. The
// cancellables are held by shared pointers for that reason: a copy taken or dropped under the
// lock is never the last one, and GLib's unref runs after the lock is let go.
struct Patience {
    std::mutex mutex;
    std::optional<std::string> given_up;
    std::vector<Cancellable> under_way;
};

Patience& patience() {
    static auto* const shared = new Patience();
    return *shared;
}

std::optional<std::string> given_up_why() {
    const std::lock_guard lock(patience().mutex);
    return patience().given_up;
}

// One operation's wait for the store, which give_up_on_keychain ends.
class StoreWait {
  public:
    StoreWait() {
        // Made before the lock is taken, and dropped after it is let go if the store was given
        // up on meanwhile.
        Cancellable made(secret_api().g_cancellable_new(),
                         [](GCancellable* c) { secret_api().g_object_unref(c); });
        const std::lock_guard lock(patience().mutex);
        if (patience().given_up)
            return;
        patience().under_way.push_back(made);
        m_cancellable = std::move(made);
    }
    ~StoreWait() {
        if (m_cancellable == nullptr)
            return;
        const std::lock_guard lock(patience().mutex);
        auto& under_way = patience().under_way;
        under_way.erase(std::find(under_way.begin(), under_way.end(), m_cancellable));
        // m_cancellable, destroyed after the lock, holds the last reference of ours.
    }
    StoreWait(const StoreWait&) = delete;
    StoreWait& operator=(const StoreWait&) = delete;

    // Null when the store was given up on before the operation began.
    [[nodiscard]] GCancellable* cancellable() const { return m_cancellable.get(); }

    // The error of a call that failed with `raw`, which it owns from here: the store given up on
    // meanwhile is that, whatever the call made of its end.
    [[nodiscard]] KeychainError failure(GError* raw) const {
        if (auto why = given_up_why()) {
            ErrorPtr owned(raw);
            return KeychainError::given_up(*why);
        }
        return from_gerror(raw);
    }

  private:
    Cancellable m_cancellable;
};

// The shared connection to the Secret Service, with an open session (the session carries the
// secrets), and the operation's wait for it. Answers NoStorageAccess when no bus or no service
// answers.
struct Session {
    std::unique_ptr<StoreWait> wait;
    ServicePtr service;

    [[nodiscard]] SecretService* get() const { return service.get(); }
    [[nodiscard]] GCancellable* cancellable() const { return wait->cancellable(); }
};

KeychainResult<Session> connect() {
    const auto unreachable = [](KeychainError error) {
        error.unreachable = true;
        return tl::unexpected(std::move(error));
    };
    if (const auto& loaded = load_secret_api(); !loaded)
        return unreachable(loaded.error());
    Session session{std::make_unique<StoreWait>(), nullptr};
    if (session.cancellable() == nullptr)
        return tl::unexpected(KeychainError::given_up(given_up_why().value_or("")));
    GError* error = nullptr;
    SecretService* service = secret_api().secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION,
                                                                  session.cancellable(), &error);
    if (service == nullptr) {
        ErrorPtr owned(error);
        if (auto why = given_up_why())
            return tl::unexpected(KeychainError::given_up(*why));
        return unreachable(KeychainError::no_storage_access(message_of(error)));
    }
    if (error != nullptr)
        secret_api().g_error_free(error);
    session.service = ServicePtr(service);
    return session;
}

// The pointers stay owned by the entry's strings.
Attributes attributes_of(const std::string& service, const std::string& key) {
    Attributes attributes(
        secret_api().g_hash_table_new(secret_api().g_str_hash, secret_api().g_str_equal));
    secret_api().g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                                     const_cast<char*>(service.c_str()));
    secret_api().g_hash_table_insert(attributes.get(), const_cast<char*>("username"),
                                     const_cast<char*>(key.c_str()));
    return attributes;
}

// Every item of the key in every collection, locked ones included: asking the service to unlock
// would start a password prompt, which has nowhere to appear in a terminal program.
KeychainResult<ItemList> find_items(const Session& session, const std::string& service_name,
                                    const std::string& key) {
    Attributes attributes = attributes_of(service_name, key);
    GError* error = nullptr;
    GList* items = secret_api().secret_service_search_sync(
        session.get(), nullptr, attributes.get(), SECRET_SEARCH_ALL, session.cancellable(), &error);
    if (error != nullptr) {
        secret_api().g_list_free_full(items, secret_api().g_object_unref);
        return tl::unexpected(session.wait->failure(error));
    }
    return ItemList(items);
}

} // namespace

KeychainResult<KeychainEntry> KeychainEntry::create(std::string_view service,
                                                    std::string_view key) {
    // D-Bus strings must be UTF-8, and the attributes are C strings: a NUL would silently name
    // another credential.
    if (!is_valid_utf8(key) || key.find('\0') != std::string_view::npos) {
        return tl::unexpected(KeychainError::bad_name("username"));
    }
    if (!is_valid_utf8(service) || service.find('\0') != std::string_view::npos) {
        return tl::unexpected(KeychainError::bad_name("service"));
    }
    return KeychainEntry(std::string(service), std::string(key));
}

KeychainResult<void> KeychainEntry::set_secret(std::string_view secret) const {
    auto service = connect();
    if (!service)
        return tl::unexpected(std::move(service.error()));
    Attributes attributes = attributes_of(m_service, m_key);
    const std::string label = m_service + ": " + m_key;
    ValuePtr value(secret_api().secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                                 std::string(k_content_type).c_str()));
    GError* error = nullptr;
    // No schema: the item then carries exactly our two attributes, the same set another client
    // writes, so that either one replaces the other's item instead of adding a second one.
    gboolean ok = secret_api().secret_service_store_sync(
        service->get(), nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
        value.get(), service->cancellable(), &error);
    if (!ok)
        return tl::unexpected(service->wait->failure(error));
    if (error != nullptr)
        secret_api().g_error_free(error);
    return {};
}

KeychainResult<std::string> KeychainEntry::get_secret() const {
    auto service = connect();
    if (!service)
        return tl::unexpected(std::move(service.error()));
    auto items = find_items(*service, m_service, m_key);
    if (!items)
        return tl::unexpected(std::move(items.error()));
    if (!*items)
        return tl::unexpected(KeychainError::no_entry());

    // Two items for one key can only come from another client writing to a second collection;
    // the newest unlocked one is what the user changed last. A locked item is read anyway, so
    // that the service says why it cannot be read.
    SecretItem* chosen = nullptr;
    for (GList* l = items->get(); l != nullptr; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        if (secret_api().secret_item_get_locked(item))
            continue;
        if (chosen == nullptr || secret_api().secret_item_get_modified(item) >
                                     secret_api().secret_item_get_modified(chosen)) {
            chosen = item;
        }
    }
    if (chosen == nullptr)
        chosen = static_cast<SecretItem*>(items->get()->data);

    GError* error = nullptr;
    if (!secret_api().secret_item_load_secret_sync(chosen, service->cancellable(), &error)) {
        return tl::unexpected(service->wait->failure(error));
    }
    if (error != nullptr)
        secret_api().g_error_free(error);
    ValuePtr value(secret_api().secret_item_get_secret(chosen));
    if (!value) {
        return tl::unexpected(KeychainError::no_storage_access("the item is locked"));
    }
    gsize length = 0;
    const gchar* bytes = secret_api().secret_value_get(value.get(), &length);
    std::string_view text(bytes, length);
    if (!is_valid_utf8(text))
        return tl::unexpected(KeychainError::bad_encoding());
    return std::string(text);
}

KeychainResult<void> KeychainEntry::delete_credential() const {
    auto service = connect();
    if (!service)
        return tl::unexpected(std::move(service.error()));
    auto items = find_items(*service, m_service, m_key);
    if (!items)
        return tl::unexpected(std::move(items.error()));
    if (!*items)
        return tl::unexpected(KeychainError::no_entry());
    // Every copy goes, so that a later read does not find an older one.
    for (GList* l = items->get(); l != nullptr; l = l->next) {
        GError* error = nullptr;
        if (!secret_api().secret_item_delete_sync(static_cast<SecretItem*>(l->data),
                                                  service->cancellable(), &error)) {
            return tl::unexpected(service->wait->failure(error));
        }
        if (error != nullptr)
            secret_api().g_error_free(error);
    }
    return {};
}

KeychainResult<void> probe_keychain() {
    auto service = connect();
    if (!service)
        return tl::unexpected(std::move(service.error()));
    return {};
}

bool keychain_may_wait() {
    // GLib's ways to a session bus: its address, the user's runtime folder's socket, or a bus
    // started for an X display.
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (set("DBUS_SESSION_BUS_ADDRESS") || set("DISPLAY"))
        return true;
    if (!set("XDG_RUNTIME_DIR"))
        return false;
    const std::string socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/bus";
    return ::access(socket.c_str(), F_OK) == 0;
}

void give_up_on_keychain(std::string_view why) {
    std::vector<Cancellable> ending;
    {
        const std::lock_guard lock(patience().mutex);
        if (patience().given_up)
            return;
        patience().given_up = std::string(why);
        // Held while they are ended out of the lock: an operation that ends meanwhile lets go of
        // its own, and the last reference goes with `ending`.
        ending = patience().under_way;
    }
    for (const Cancellable& one : ending)
        secret_api().g_cancellable_cancel(one.get());
}

KeychainResult<std::vector<std::string>> service_secrets(std::string_view service_name) {
    if (!is_valid_utf8(service_name) || service_name.find('\0') != std::string_view::npos)
        return tl::unexpected(KeychainError::bad_name("service"));
    auto service = connect();
    if (!service)
        return tl::unexpected(std::move(service.error()));
    const std::string name(service_name);
    Attributes attributes(
        secret_api().g_hash_table_new(secret_api().g_str_hash, secret_api().g_str_equal));
    secret_api().g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                                     const_cast<char*>(name.c_str()));
    GError* error = nullptr;
    ItemList items(secret_api().secret_service_search_sync(service->get(), nullptr,
                                                           attributes.get(), SECRET_SEARCH_ALL,
                                                           service->cancellable(), &error));
    if (error != nullptr)
        return tl::unexpected(service->wait->failure(error));
    std::vector<std::string> out;
    for (GList* l = items.get(); l != nullptr; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        // Reading a locked item would ask for the keyring's password.
        if (secret_api().secret_item_get_locked(item))
            continue;
        const bool loaded =
            secret_api().secret_item_load_secret_sync(item, service->cancellable(), &error);
        if (error != nullptr) {
            secret_api().g_error_free(error);
            error = nullptr;
        }
        if (!loaded)
            continue;
        ValuePtr value(secret_api().secret_item_get_secret(item));
        if (!value)
            continue;
        gsize length = 0;
        const gchar* bytes = secret_api().secret_value_get(value.get(), &length);
        if (std::string_view text(bytes, length); is_valid_utf8(text))
            out.emplace_back(text);
    }
    return out;
}

#endif

} // namespace tavrel::platform
