// The typed records of the session store; their stored JSON forms come from their declarations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/vymodel/node.h"
#include "tools/jsonx/jsonx.h"

namespace pc::session {

// A node record as the host gave it: any JSON object, kept key for key.
using Json = nlohmann::ordered_json;

// The host models' avatar reference and sign-in prefill, stored in the same form.
using AvatarRef = vymodel::AvatarRef;
using LatestLoginInfo = vymodel::LatestLoginInfo;

struct PersistedAccount {
  std::string AccountId;
  std::string AccountNo;
  std::string Nickname;
  std::string Email;
  AvatarRef Avatar;
  bool HasModifyNick = false;
  int64_t Version = 0;
  PC_JSONX_FIELDS(PersistedAccount, jsonx::F("accountId", &Self::AccountId), jsonx::F("accountNo", &Self::AccountNo),
                  jsonx::F("nickname", &Self::Nickname), jsonx::F("email", &Self::Email),
                  jsonx::F("avatar", &Self::Avatar), jsonx::F("hasModifyNick", &Self::HasModifyNick, jsonx::kOpt),
                  jsonx::F("version", &Self::Version, jsonx::kOpt))
};

struct LoginedAccountEntry {
  std::string NodeId;
  std::string AccountId;
  bool Selected = false;
  std::optional<PersistedAccount> Account;

  // Identity, and the slot's tokens readable and complete.
  bool IsValid() const;
  // Identity, and the slot's tokens readable with a non-blank access token.
  bool HasAccessToken() const;
  bool HasIdentity() const;
  PC_JSONX_FIELDS(LoginedAccountEntry, jsonx::F("nodeId", &Self::NodeId), jsonx::F("accountId", &Self::AccountId),
                  jsonx::F("selected", &Self::Selected), jsonx::F("account", &Self::Account, jsonx::kOpt))
};

struct SlotTokens {
  std::string AccessToken;
  std::string RefreshToken;
  bool Complete() const;
  bool HasAccessToken() const;
  PC_JSONX_FIELDS(SlotTokens, jsonx::F("accessToken", &Self::AccessToken),
                  jsonx::F("refreshToken", &Self::RefreshToken))
};

struct LoginedSlotIdent {
  std::string NodeId;
  std::string AccountId;
};

std::string TrimSpace(std::string_view s);
// Trimmed and lower-cased: the identity of an e-mail.
std::string EmailKey(std::string_view email);

// A stored list: its JSON array ("[]" when empty). Reading: null elements come back absent.
template <class T>
std::string EncodeList(const std::vector<T>& list) {
  return jsonx::Write(std::optional<std::vector<T>>(list));
}
template <class T>
errs::Error DecodeList(std::string_view text, std::vector<std::optional<T>>& out) {
  return jsonx::Read(text, out);
}

}  // namespace pc::session
