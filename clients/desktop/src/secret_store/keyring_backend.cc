/*
 * Stores the secret as one item of the desktop's secret service through libsecret, found by its
 * service and username attributes. Creating reads first and then goes through the same store call
 * as replacing. GLib errors are turned into one of two message openings, which separate a service
 * that could not be reached from one that failed. The presence check asks the session bus directly
 * and touches no item.
 */
#include "clients/desktop/src/secret_store/keyring_backend.h"

#include <libsecret/secret.h>

#include <cstring>
#include <string>

#include "clients/desktop/src/secret_store/zeroize.h"

namespace zelk::desktop::secret_store {
namespace {

constexpr char kBusName[] = "org.freedesktop.secrets";

// Lookups compare the two attributes and ignore the schema name, so an item stored under another
// schema name still matches. The entry with a null name ends the attribute list.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "network.zelk.desktop.SecretKey",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

const std::string& ServiceText() {
  // The string is never destroyed, so the pointer from c_str() stays valid even while other
  // statics are torn down at exit.
  static const std::string* const s = new std::string(kSecretService);
  return *s;
}
const std::string& UserText() {
  static const std::string* const s = new std::string(kSecretUser);
  return *s;
}

// Any G_IO_ERROR counts, along with the bus errors for a service that is unknown, has no owner or
// could not be started.
bool Unreachable(const GError* e) {
  return e->domain == G_IO_ERROR ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_FAILED);
}

// Takes ownership of e: the message is copied before the error is freed, so callers must not use e
// afterwards.
core::Error StoreError(GError* e) {
  std::string text = Unreachable(e) ? "Couldn't access platform secure storage: "
                                    : "Platform secure storage failure: ";
  text += e->message ? e->message : "unknown error";
  g_error_free(e);
  return core::Error::New(std::move(text));
}

}  // namespace

core::Result<std::optional<SecureBuffer>> KeyringBackend::Read() {
  GError* error = nullptr;
  // The attributes are passed as name and value pairs, and the final null ends them.
  gchar* secret = secret_password_lookup_sync(Schema(), nullptr, &error, "service",
                                              ServiceText().c_str(), "username",
                                              UserText().c_str(), nullptr);
  if (error != nullptr) return core::Fail(StoreError(error));
  // libsecret answers NULL without an error only when no item matches.
  if (secret == nullptr) return std::optional<SecureBuffer>();
  const size_t n = std::strlen(secret);
  SecureBuffer text(n);
  // The copy is made before libsecret's string is released, and holds no terminating NUL.
  std::memcpy(text.data(), secret, n);
  secret_password_free(secret);  // wipes libsecret's copy
  return std::optional<SecureBuffer>(std::move(text));
}

core::Status KeyringBackend::Create(std::string_view text) {
  // The Secret Service replaces an item with the same attributes, so the entry is looked for
  // right before the store; callers hold the process-wide keyring lock around both.
  auto existing = Read();
  // A failed lookup stops here, because storing without knowing whether an entry exists could
  // overwrite it.
  if (!existing) return core::Fail(existing.error());
  if (*existing) return core::Fail("the secret-key entry exists already");
  return Replace(text);
}

core::Status KeyringBackend::Replace(std::string_view text) {
  // libsecret needs NUL-terminated text, which a string_view does not promise.
  std::string value(text);
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(
      Schema(), SECRET_COLLECTION_DEFAULT, "ZelkWallet secret-key", value.c_str(), nullptr,
      &error, "service", ServiceText().c_str(), "username", UserText().c_str(), nullptr);
  // Wiped before the results are looked at, so the failure returns below leave no copy in value
  // either.
  ZeroizeString(value);
  if (error != nullptr) return core::Fail(StoreError(error));
  if (!stored) return core::Fail("Platform secure storage failure: the item was not stored");
  return {};
}

// Answers true if the service runs now or if the bus can start it on demand. No session bus means
// false.
bool SecretServicePresent() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error) g_error_free(error);
    return false;
  }
  bool present = false;
  // The running owner is asked for first; the list of startable names is fetched only if that did
  // not settle it.
  for (const char* method : {"NameHasOwner", "ListActivatableNames"}) {
    const bool has_owner = std::strcmp(method, "NameHasOwner") == 0;
    // NameHasOwner takes the name as its argument and the list call takes none. Either waits at
    // most 5 seconds.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        has_owner ? g_variant_new("(s)", kBusName) : nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, &error);
    if (reply == nullptr) {
      if (error) g_error_free(error);
      // GLib requires the error pointer to be null at the next call. A failed first question still
      // lets the second one decide.
      error = nullptr;
      continue;
    }
    if (has_owner) {
      gboolean owned = FALSE;
      g_variant_get(reply, "(b)", &owned);
      present = owned;
    } else {
      GVariantIter* names = nullptr;
      const gchar* name = nullptr;
      g_variant_get(reply, "(as)", &names);
      // With "&s" the names are borrowed from the reply, so they are not freed here and the reply
      // is released only after the loop.
      while (g_variant_iter_loop(names, "&s", &name)) {
        if (std::strcmp(name, kBusName) == 0) present = true;
      }
      g_variant_iter_free(names);
    }
    g_variant_unref(reply);
    if (present) break;
  }
  g_object_unref(bus);
  return present;
}

}  // namespace zelk::desktop::secret_store
