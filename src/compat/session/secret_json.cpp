/*
 * Moves secret texts to and from the protected store, with each key in the blank scope, and
 * returns the store's result as it is.
 */
#include "compat/session/secret_json.h"

#include "compat/kv/kv.h"
#include "compat/secure/protected_kv.h"

namespace pc::session {

std::expected<std::string, errs::Error> LoadSecretText(std::string_view key) {
  return secure::GetProtected(kv::kScopeBlank, key);
}

errs::Error SaveSecretText(std::string_view key, std::string_view text) {
  return secure::PutProtected(kv::kScopeBlank, key, text);
}

}  // namespace pc::session
