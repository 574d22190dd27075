/*
 * Hides secrets in text before it is printed, in two passes. JSON text is walked first: string
 * values under credential keys become "***" and are remembered in secrets_. Then remembered values
 * are replaced wherever they occur, so a value seen once under a key is also hidden in later text
 * without one.
 */
#include "secret_mask.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sample_host {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 14> kSecretKeys = {
    "password",  "accesstoken", "refreshtoken", "token",     "atk",      "rtk",      "share",
    "mfaticket", "sessionid",   "emailcode",    "totpcode",  "smscode",  "hashshare", "secret"};

// Compares the whole key in lower case, so entries of kSecretKeys must be lower case too:
// "accessToken" matches, "tokenCount" does not.
bool IsSecretKey(std::string_view key) {
  std::string lower(key);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(kSecretKeys.begin(), kSecretKeys.end(), lower) != kSecretKeys.end();
}

// Masks credential members; collects the masked values so they are hidden elsewhere too.
void MaskJson(Json& j, std::vector<std::string>* found, int depth) {
  if (depth > 16) return;
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (IsSecretKey(it.key()) && it.value().is_string()) {
        if (!it.value().get<std::string>().empty()) found->push_back(it.value().get<std::string>());
        it.value() = "***";
        continue;
      }
      MaskJson(it.value(), found, depth + 1);
    }
  } else if (j.is_array()) {
    for (auto& e : j) MaskJson(e, found, depth + 1);
  } else if (j.is_string()) {
    // Envelopes carry their data as JSON inside a text.
    const std::string& s = j.get_ref<const std::string&>();
    // Only text that starts like an object or array is parsed, so a plain string such as "42"
    // keeps its form.
    if (s.empty() || (s.front() != '{' && s.front() != '[')) return;
    Json inner = Json::parse(s, nullptr, false);
    if (inner.is_discarded()) return;
    MaskJson(inner, found, depth + 1);
    j = inner.dump();
  }
}

void ReplaceAll(std::string& text, const std::string& what) {
  if (what.empty()) return;
  // The search resumes three characters on, past the inserted "***"; otherwise a secret such as
  // "*" would match its own replacement forever.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 3)) text.replace(at, what.size(), "***");
}

}  // namespace

void SecretMask::Add(const std::string& secret) {
  if (secret.empty()) return;
  std::lock_guard lock(mu_);
  if (std::find(secrets_.begin(), secrets_.end(), secret) == secrets_.end()) secrets_.push_back(secret);
}

std::string SecretMask::Apply(const std::string& text) {
  std::string out = text;
  Json j = Json::parse(text, nullptr, false);
  if (!j.is_discarded() && (j.is_object() || j.is_array())) {
    std::vector<std::string> found;
    MaskJson(j, &found, 0);
    // Add locks mu_ itself, so this loop has to finish before the lock below is taken; std::mutex
    // is not recursive.
    for (const auto& s : found) Add(s);
    out = j.dump();
  }
  {
    std::lock_guard lock(mu_);
    for (const auto& s : secrets_) ReplaceAll(out, s);
  }
  // Line breaks become spaces so the result stays on one printed line.
  std::replace(out.begin(), out.end(), '\n', ' ');
  std::replace(out.begin(), out.end(), '\r', ' ');
  return out;
}

}  // namespace sample_host
