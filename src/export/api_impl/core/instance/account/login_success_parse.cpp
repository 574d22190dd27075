/*
 * Reads the data of a successful login into trimmed tokens and an account record, in a full form
 * that needs both tokens and a form that needs the access token alone. A non-blank "share" member
 * makes the full form return one shared sentinel error, which callers recognise by its address.
 * The last function looks for the same member in an action before any parsing into a record.
 */
#include "export/api_impl/core/instance/account/login_success_parse.h"

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/instance/account_json.h"
#include "pkg/ccontext/trim.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::core {
namespace {

using ccontext::TrimSpace;
using nlohmann::json;

// A member that must be a text when present; a present member of another kind is a decoding error.
std::expected<std::string, errs::Error> textOf(const json& obj, const char* key) {
  auto it = obj.find(key);
  // A null member counts as absent and reads as an empty text.
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::unexpected(errs::New(std::string("login data: ") + key + " is not a text"));
  return it->get<std::string>();
}

std::expected<json, errs::Error> decodeObject(std::string_view data) {
  json j = jsonx::ParseTree<json>(data);
  if (j.is_discarded()) return std::unexpected(errs::New("login data: invalid JSON"));
  // JSON null becomes an empty object, so it ends as missing tokens and not as a decoding error.
  if (j.is_null()) return json::object();
  if (!j.is_object()) return std::unexpected(errs::New("login data: not an object"));
  return j;
}

// The account record as raw JSON, kept whatever its kind.
std::optional<accountCache> accountOf(const json& obj) {
  auto it = obj.find("account");
  if (it == obj.end()) return std::nullopt;
  // Written back to text because the account reader takes text.
  return accountCacheFromLoginAccountJSON(it->dump());
}

}  // namespace

const errs::Error& encryptedRefreshSentinel() {
  // Allocated once and never freed, so its address stays valid for comparison until the process
  // ends.
  static const auto* sentinel = new errs::Error(errcode::New(errcode::kLoginToken));
  return *sentinel;
}

bool isEncryptedRefreshSentinel(const errs::Error& err) {
  // Compares addresses, not codes: another error made with kLoginToken is not the sentinel.
  return err && err.get() == encryptedRefreshSentinel().get();
}

// The order of the checks decides the error. {"refreshToken":5} gives the decoding error,
// {"share":"x"} gives the sentinel although the tokens are missing, and {} gives
// LoginTokenMissing.
std::expected<LoginSuccessData, errs::Error> parseLoginSuccessData(std::string_view data) {
  auto obj = decodeObject(data);
  if (!obj) return std::unexpected(obj.error());
  auto access = textOf(*obj, "accessToken");
  auto refresh = textOf(*obj, "refreshToken");
  auto share = textOf(*obj, "share");
  for (auto* r : {&access, &refresh, &share}) {
    if (!*r) return std::unexpected(r->error());
  }
  if (!TrimSpace(*share).empty()) return std::unexpected(encryptedRefreshSentinel());
  auto cache = accountOf(*obj);
  LoginSuccessData out;
  out.accessToken = TrimSpace(*access);
  out.refreshToken = TrimSpace(*refresh);
  if (!cache || out.accessToken.empty() || out.refreshToken.empty()) {
    return std::unexpected(errcode::LoginTokenMissing());
  }
  // Copied out before the record is moved on the next line.
  out.accountId = cache->Info.accountId;
  out.cache = std::move(*cache);
  return out;
}

// Every failure, bad JSON included, becomes LoginTokenMissing. "refreshToken" and "share" are not
// looked at, and the refresh token of the result stays unset.
std::expected<LoginSuccessData, errs::Error> parseLoginSuccessAccessOnly(std::string_view data) {
  auto obj = decodeObject(data);
  if (!obj) return std::unexpected(errcode::LoginTokenMissing());
  auto access = textOf(*obj, "accessToken");
  auto cache = accountOf(*obj);
  LoginSuccessData out;
  out.accessToken = access ? TrimSpace(*access) : std::string();
  if (!cache || out.accessToken.empty()) return std::unexpected(errcode::LoginTokenMissing());
  out.accountId = cache->Info.accountId;
  out.cache = std::move(*cache);
  return out;
}

bool loginActionHasEncryptedRefresh(const transport::AuthActionResp& action) {
  std::string name = TrimSpace(action.action);
  // Going through unsigned char keeps toupper defined for bytes above 127. With the trimming, "
  // login_success " matches too.
  for (auto& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (name != "LOGIN_SUCCESS") return false;
  const auto& data = action.actionData;
  if (data.is_null() || (data.is_string() && data.get_ref<const std::string&>().empty())) return false;
  nlohmann::ordered_json obj = data;
  // The data may be an object or a text holding JSON; both forms end up in obj.
  if (data.is_string()) {
    obj = jsonx::ParseTree<nlohmann::ordered_json>(data.get_ref<const std::string&>());
  }
  // Also catches a text that failed to parse, as a discarded value is no object.
  if (!obj.is_object()) return false;
  auto it = obj.find("share");
  return it != obj.end() && it->is_string() && !TrimSpace(it->get_ref<const std::string&>()).empty();
}

}  // namespace pc::api_impl::core
