/*
 * Turns the platform's differing JSON answers about second factors into the shapes the host reads.
 * A start answer is first made an object with its session key set and its verify methods cleaned;
 * the authenticator fillers then work on that object in place, which is why they must run after
 * it. The factor overview takes a separate path and, unlike the start answer, can fail when its
 * data does not parse. The functions keep no state between calls.
 */
#include "export/api_impl/auth/signin/mfa_manage_answers.h"

#include <string>

#include "export/api_impl/core/platform_json/readers.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::signin {
namespace {

bool missingOrNull(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null();
}

// Returns a copy, with null standing in for an absent key, so callers can write the key in either
// case.
nlohmann::json valueOrNull(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nlohmann::json() : *it;
}

}  // namespace

nlohmann::json normalizeVerifyMethods(const nlohmann::json& methods) {
  nlohmann::json out = nlohmann::json::array();
  if (!methods.is_array()) return out;
  for (const auto& item : methods) {
    if (!item.is_object()) continue;
    nlohmann::json method = nlohmann::json::object();
    if (std::string type = platform_json::mapString(item, {"type", "Type"}); !type.empty()) method["type"] = type;
    if (std::string email = platform_json::mapString(item, {"email", "Email"}); !email.empty()) {
      method["email"] = email;
    }
    // An object with neither a type nor an email is still kept, as {}, so the list is shortened
    // only by items that are not objects.
    out.push_back(std::move(method));
  }
  return out;
}

nlohmann::json normalizeMfaStartResponse(std::string_view data, std::string_view sessionKey) {
  nlohmann::json object = nlohmann::json::object();
  if (!text::IsBlank(data)) {
    auto decoded = jsonx::ParseTree<nlohmann::json>(data);
    if (decoded.is_object()) object = std::move(decoded);
  }
  // With sessionKey "bindSessionId", {"sessionId":"s1"} becomes
  // {"bindSessionId":"s1","sessionId":"s1"}; the original key stays. A session already under the
  // wanted key is left alone.
  if (missingOrNull(object, sessionKey)) object[std::string(sessionKey)] = valueOrNull(object, "sessionId");
  if (auto it = object.find("verifyMethod"); it != object.end() && it->is_array()) {
    *it = normalizeVerifyMethods(*it);
  }
  return object;
}

void fillOtpauthUri(nlohmann::json& object) {
  if (!object.is_object() || !missingOrNull(object, "otpauthUri")) return;
  if (auto it = object.find("otpauthUrl"); it != object.end()) object["otpauthUri"] = *it;
}

void fillTotpRebindInfo(nlohmann::json& object) {
  if (!object.is_object()) return;
  // A nested object takes precedence: once it is found, a top-level "secret" is not looked at.
  if (auto it = object.find("newBindInfo"); it != object.end() && it->is_object()) {
    if (missingOrNull(*it, "otpauthUri")) (*it)["otpauthUri"] = valueOrNull(*it, "otpauthUrl");
    return;
  }
  auto secret = object.find("secret");
  if (secret == object.end() || !secret->is_string() || secret->get_ref<const std::string&>().empty()) return;
  // mapString yields an empty string when it finds nothing, so the URI falls back to "otpauthUrl"
  // and may end up as "". The other copied keys become null when absent.
  std::string uri = platform_json::mapString(object, {"otpauthUri"});
  if (uri.empty()) uri = platform_json::mapString(object, {"otpauthUrl"});
  // The new binding's session is the rebind session, which normalizeMfaStartResponse has already
  // filled from "sessionId" if needed.
  object["newBindInfo"] = nlohmann::json{{"bindSessionId", valueOrNull(object, "rebindSessionId")},
                                         {"secret", *secret},
                                         {"otpauthUri", uri},
                                         {"otpauthUrl", valueOrNull(object, "otpauthUrl")},
                                         {"issuer", valueOrNull(object, "issuer")},
                                         {"accountName", valueOrNull(object, "accountName")}};
}

std::expected<nlohmann::json, errs::Error> normalizeAuthMfaManageListResponse(std::string_view data) {
  if (text::IsBlank(data)) return nlohmann::json::object();
  auto parsed = platform_json::parseJSONObject(data);
  if (!parsed) return std::unexpected(parsed.error());
  const nlohmann::json& object = *parsed;
  if (object.is_null()) return nlohmann::json::object();
  if (object.contains("totpMfa") || object.contains("emailMfa")) return object;
  // Only a real JSON true counts; 1, "true", null or an absent key all read as false.
  auto boolMember = [&](const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
  };
  const bool hasTotp = boolMember("hasTOTP");
  const bool hasBackup = boolMember("hasBackupEmail");
  std::string email;
  if (auto it = object.find("backupEmail"); it != object.end() && it->is_string()) {
    email = text::Trimmed(it->get_ref<const std::string&>());
  }
  // The masked address is used only when the full one is absent, not a string or blank.
  if (email.empty()) {
    if (auto it = object.find("backupEmailMasked"); it != object.end() && it->is_string()) {
      email = text::Trimmed(it->get_ref<const std::string&>());
    }
  }
  // Without a backup e-mail the address is dropped, even if the platform sent one.
  nlohmann::json emailMfa = hasBackup ? nlohmann::json{{"status", 1}, {"email", email}} : nlohmann::json{{"status", 0}};
  // For example, hasTOTP true and hasBackupEmail false give canUnbind true, totpMfa status 1 and
  // emailMfa status 0. Either factor alone is enough for canUnbind.
  return nlohmann::json{{"canUnbind", hasTotp || hasBackup},
                        {"totpMfa", {{"status", hasTotp ? 1 : 0}}},
                        {"emailMfa", std::move(emailMfa)}};
}

}  // namespace pc::api_impl::signin
