/*
 * Keeps secrets in the freedesktop secret service through libsecret's blocking calls. read, write
 * and remove check their text, copy it into a lambda and hand that to bounded, which runs it on a
 * helper thread and waits for the answer up to the time limit. The helper threads share one mutex,
 * so the store sees one call at a time. A cancellable shared between caller and helper stops a
 * call whose caller has given up.
 */
#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/channel.h"
#include "core/files.h"
#include "core/thread.h"

namespace ozo {
namespace {

// The two attributes together identify an entry, and the null name ends the list. With
// SECRET_SCHEMA_NONE the schema's name is matched too, so changing it would hide the entries
// already stored.
const SecretSchema kSchema = {
    "org.ozo-project.launcher.Credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    }};

// Calls that outlive their caller's patience still finish in order, so a late
// write can never land after the write that followed it.
std::mutex g_call_order;

CredentialError failed(std::string text) { return {CredentialFault::Failed, std::move(text)}; }

// Takes ownership of `err` and frees it; a null `err` gives the fallback text.
CredentialError from_gerror(GError* err) {
  CredentialError e = failed(err && err->message ? err->message : "unknown secret service error");
  g_clear_error(&err);
  return e;
}

// The names go to libsecret as C strings: "a", NUL, "b" would be cut to "a" and address another
// entry.
bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Gives the result of `call`, or an error once `timeout` has passed. The helper thread may still
// be running after this returns, so `call` must own what it uses: the callers capture copies, not
// their string_views.
template <class T>
CredentialResult<T> bounded(std::chrono::milliseconds timeout,
                            std::function<CredentialResult<T>(GCancellable*)> call) {
  // Caller and helper each hold a share, so the cancellable lives until the later of the two lets
  // go.
  std::shared_ptr<GCancellable> cancel(g_cancellable_new(), [](GCancellable* c) { g_object_unref(c); });
  auto [tx, rx] = channel<CredentialResult<T>>();
  bool started = spawn_named("ozo-keyring", [tx = std::move(tx), cancel, call = std::move(call)] {
    std::lock_guard order(g_call_order);
    // A call that waited for the mutex beyond its limit ends here without touching the store: its
    // caller has already been told that it failed.
    if (g_cancellable_is_cancelled(cancel.get())) return;
    tx.send(call(cancel.get()));
  });
  if (!started) return std::unexpected(failed("cannot start the secret service thread"));
  // The limit includes the wait for g_call_order: of 3000 ms, a call queued for 2000 ms has 1000
  // ms left for the service.
  auto got = rx.recv_until(std::chrono::steady_clock::now() + timeout);
  if (got.has_value()) return std::move(*got.value);
  // Makes a libsecret call that is still blocked return, which frees the mutex for the next one.
  g_cancellable_cancel(cancel.get());
  if (got.disconnected()) return std::unexpected(failed("the secret service call ended without an answer"));
  return std::unexpected(
      failed("no answer from the secret service within " + std::to_string(timeout.count()) + " ms"));
}

}  // namespace

CredentialResult<std::string> SecretServiceStore::read(std::string_view service, std::string_view user) {
  if (has_nul(service) || has_nul(user)) return std::unexpected(failed("credential name contains a NUL character"));
  return bounded<std::string>(timeout_, [service = std::string(service), user = std::string(user)](
                                            GCancellable* cancel) -> CredentialResult<std::string> {
    GError* err = nullptr;
    gchar* secret = secret_password_lookup_sync(&kSchema, cancel, &err, "service", service.c_str(), "user",
                                                user.c_str(), nullptr);
    // The error is tested first, because a null secret means "no such entry" only when no error
    // was set.
    if (err) {
      secret_password_free(secret);
      return std::unexpected(from_gerror(err));
    }
    if (!secret) return std::unexpected(CredentialError{CredentialFault::NotFound, "no such credential"});
    std::string out(secret);
    secret_password_free(secret);
    if (!is_valid_utf8(out)) return std::unexpected(failed("the stored secret is not UTF-8 text"));
    return out;
  });
}

CredentialResult<> SecretServiceStore::write(std::string_view service, std::string_view user,
                                             std::string_view secret) {
  if (has_nul(service) || has_nul(user)) return std::unexpected(failed("credential name contains a NUL character"));
  // The store takes C strings: a NUL or broken text would be cut or refused.
  if (has_nul(secret) || !is_valid_utf8(secret)) return std::unexpected(failed("the secret is not storable text"));
  return bounded<void>(timeout_, [service = std::string(service), user = std::string(user),
                                  secret = std::string(secret)](GCancellable* cancel) -> CredentialResult<> {
    GError* err = nullptr;
    // The label is what keyring programs show, such as "ann.mail" for user "ann" and service
    // "mail"; lookups go by the attributes.
    std::string label = user + "." + service;
    gboolean ok = secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                             cancel, &err, "service", service.c_str(), "user", user.c_str(),
                                             nullptr);
    if (!ok || err) return std::unexpected(from_gerror(err));
    return {};
  });
}

CredentialResult<> SecretServiceStore::remove(std::string_view service, std::string_view user) {
  if (has_nul(service) || has_nul(user)) return std::unexpected(failed("credential name contains a NUL character"));
  return bounded<void>(timeout_, [service = std::string(service), user = std::string(user)](
                                     GCancellable* cancel) -> CredentialResult<> {
    GError* err = nullptr;
    gboolean removed = secret_password_clear_sync(&kSchema, cancel, &err, "service", service.c_str(), "user",
                                                  user.c_str(), nullptr);
    if (err) return std::unexpected(from_gerror(err));
    // FALSE without an error means that nothing matched.
    if (!removed) return std::unexpected(CredentialError{CredentialFault::NotFound, "no such credential"});
    return {};
  });
}

}  // namespace ozo
