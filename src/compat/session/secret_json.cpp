#include "compat/session/secret_json.h"

#include "compat/kv/kv.h"
#include "compat/secure/protected_kv.h"

namespace pc::session {

std::expected<Json, errs::Error> LoadSecretJson(std::string_view key, std::string_view what) {
  auto text = secure::GetProtected(kv::kScopeBlank, key);
  if (!text) return std::unexpected(text.error());
  Json j = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::unexpected(errs::New(std::string(what) + ": undecodable value"));
  return j;
}

errs::Error SaveSecretJson(std::string_view key, const Json& value, std::string_view what) {
  std::string text;
  try {
    text = value.dump();
  } catch (const std::exception&) {
    return errs::New(std::string(what) + ": unencodable value");
  }
  return secure::PutProtected(kv::kScopeBlank, key, text);
}

}  // namespace pc::session
