/*
 * Prepares a body for the log by parsing it, masking values under listed keys at any depth, and
 * writing it back on one line. Masking comes before the cut, since cut JSON would no longer parse.
 */
#include "compat/platform/transport/payload_log.h"

#include <array>

#include <nlohmann/json.hpp>

namespace pc::transport {
namespace {

constexpr size_t kMaxLogBody = 4096;
constexpr std::array<std::string_view, 9> kSecretKeys = {
    "password", "accessToken", "token",          "oldPassword",    "newPassword",
    "refreshToken", "accessKeySecret", "securityToken", "atk"};

void Mask(nlohmann::ordered_json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      bool secret = false;
      for (auto k : kSecretKeys) secret = secret || it.key() == k;
      // The whole value is replaced, even an object or array, while null stays visible as null.
      if (secret && !it.value().is_null()) it.value() = "***";
      else Mask(it.value());
    }
  } else if (j.is_array()) {
    for (auto& v : j) Mask(v);
  }
}

}  // namespace

std::string DefaultSanitizePayload(std::string_view body) {
  auto j = nlohmann::ordered_json::parse(body, nullptr, false);
  std::string out;
  if (j.is_discarded()) {
    out = std::string(body);
  } else {
    Mask(j);
    out = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  // The mark is added after the cut, so a 5000-byte text ends up as 4096 + 14 = 4110 bytes.
  if (out.size() > kMaxLogBody) {
    out.resize(kMaxLogBody);
    out += "...(truncated)";
  }
  return out;
}

}  // namespace pc::transport
