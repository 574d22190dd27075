// The typed records of the session store and their stored JSON forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pc::session {

using Json = nlohmann::ordered_json;

struct AvatarRef {
  std::string ObjectId;    // "objectId", left out when empty
  std::string ProviderId;  // "providerId"
  std::string ObjectKey;   // "objectKey"
  // Blank provider or blank object key.
  bool IsEmpty() const;
};

struct PersistedAccount {
  std::string AccountId;
  std::string AccountNo;
  std::string Nickname;
  std::string Email;
  AvatarRef Avatar;  // always written
  bool HasModifyNick = false;  // left out when false
  int64_t Version = 0;         // left out when 0
};

struct LoginedAccountEntry {
  std::string NodeId;
  std::string AccountId;
  bool Selected = false;
  std::optional<PersistedAccount> Account;  // left out when absent

  // Identity, and the slot's tokens readable and complete.
  bool IsValid() const;
  // Identity, and the slot's tokens readable with a non-blank access token.
  bool HasAccessToken() const;
  bool HasIdentity() const;
};

struct SlotTokens {
  std::string AccessToken;
  std::string RefreshToken;
  bool Complete() const;
  bool HasAccessToken() const;
};

struct LoginedSlotIdent {
  std::string NodeId;
  std::string AccountId;
};

// One sign-in prefill of a node. Every key is left out when empty.
struct LatestLoginInfo {
  std::string NodeId;
  std::string Email;
  std::string Password;
  int32_t LoginType = 0;
  bool LoggedIn = false;
  // Node, e-mail and password non-blank and a sign-in type of 1, 2 or 3.
  bool IsValid() const;
};

std::string TrimSpace(std::string_view s);
// Trimmed and lower-cased: the identity of an e-mail.
std::string EmailKey(std::string_view email);

// Writers keep declaration order. Readers match keys without regard to case, ignore unknown keys,
// leave missing fields as they are and throw on a value of the wrong type.
Json ToJson(const AvatarRef& v);
Json ToJson(const PersistedAccount& v);
Json ToJson(const LoginedAccountEntry& v);
Json ToJson(const SlotTokens& v);
Json ToJson(const LatestLoginInfo& v);
void FromJson(const Json& j, AvatarRef& v);
void FromJson(const Json& j, PersistedAccount& v);
void FromJson(const Json& j, LoginedAccountEntry& v);
void FromJson(const Json& j, SlotTokens& v);
void FromJson(const Json& j, LatestLoginInfo& v);

// A JSON list of records; null elements come back as absent.
template <class T>
std::vector<std::optional<T>> ListFromJson(const Json& j) {
  if (j.is_null()) return {};
  if (!j.is_array()) throw std::invalid_argument("json: cannot decode non-array into list");
  std::vector<std::optional<T>> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    if (e.is_null()) {
      out.emplace_back(std::nullopt);
      continue;
    }
    T v;
    FromJson(e, v);
    out.emplace_back(std::move(v));
  }
  return out;
}

template <class T>
Json ListToJson(const std::vector<T>& list) {
  Json out = Json::array();
  for (const auto& e : list) out.push_back(ToJson(e));
  return out;
}

}  // namespace pc::session
