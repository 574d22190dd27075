/*
 * Joins the key provider, the sealing code and the key-value store: a read fetches and then opens,
 * a write seals and then stores. Both bind the value to the same wrapped scope and key, so a
 * change to that name makes stored values unreadable.
 */
#include "compat/secure/protected_kv.h"

#include "compat/kv/kv.h"
#include "compat/secure/credential_key.h"
#include "compat/secure/protected_value.h"

namespace pc::secure {

namespace {

std::expected<CredentialKey, errs::Error> CurrentKey() {
  auto provider = KeyProvider();
  if (!provider) return std::unexpected(errs::New("credential key provider not set"));
  return provider->Key();
}

}  // namespace

std::expected<std::string, errs::Error> GetProtected(std::string_view scope, std::string_view key) {
  auto stored = kv::GetBytes(scope, key);
  if (!stored) return stored;
  // Tested before the key is asked for, so clear values can be read even with no provider
  // installed.
  if (IsLegacyClear(*stored)) return stored;
  auto k = CurrentKey();
  if (!k) return std::unexpected(k.error());
  return Open(*k, kv::WrapKey(scope, key), *stored);
}

errs::Error PutProtected(std::string_view scope, std::string_view key, std::string_view plaintext) {
  auto k = CurrentKey();
  if (!k) return k.error();
  auto sealed = Seal(*k, kv::WrapKey(scope, key), plaintext);
  if (!sealed) return sealed.error();
  return kv::PutBytes(scope, key, *sealed);
}

}  // namespace pc::secure
