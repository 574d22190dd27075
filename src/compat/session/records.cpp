#include "compat/session/records.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>

#include "tools/text/text.h"

namespace pc::session {

namespace {

// The last key that matches without regard to case, or null.
const Json* Find(const Json& obj, std::string_view key) {
  const Json* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (text::EqualFold(it.key(), key)) found = &it.value();
  }
  return found;
}

void RequireObject(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("json: cannot decode non-object into record");
}

void Read(const Json& obj, std::string_view key, std::string& out) {
  const Json* v = Find(obj, key);
  if (!v || v->is_null()) return;
  if (!v->is_string()) throw std::invalid_argument("json: field " + std::string(key) + " is not a string");
  out = v->get<std::string>();
}

void Read(const Json& obj, std::string_view key, bool& out) {
  const Json* v = Find(obj, key);
  if (!v || v->is_null()) return;
  if (!v->is_boolean()) throw std::invalid_argument("json: field " + std::string(key) + " is not a boolean");
  out = v->get<bool>();
}

template <class Int>
void ReadInt(const Json& obj, std::string_view key, Int& out) {
  const Json* v = Find(obj, key);
  if (!v || v->is_null()) return;
  if (!v->is_number_integer()) throw std::invalid_argument("json: field " + std::string(key) + " is not an integer");
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
      throw std::out_of_range("json: field " + std::string(key) + " out of range");
    }
    out = static_cast<Int>(u);
    return;
  }
  const auto s = v->get<int64_t>();
  if (s < std::numeric_limits<Int>::min() || s > std::numeric_limits<Int>::max()) {
    throw std::out_of_range("json: field " + std::string(key) + " out of range");
  }
  out = static_cast<Int>(s);
}

}  // namespace

std::string TrimSpace(std::string_view s) { return text::Trimmed(s); }

std::string EmailKey(std::string_view email) {
  std::string out = TrimSpace(email);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool AvatarRef::IsEmpty() const { return TrimSpace(ProviderId).empty() || TrimSpace(ObjectKey).empty(); }

bool SlotTokens::Complete() const { return !TrimSpace(AccessToken).empty() && !TrimSpace(RefreshToken).empty(); }

bool SlotTokens::HasAccessToken() const { return !TrimSpace(AccessToken).empty(); }

bool LoginedAccountEntry::HasIdentity() const { return !TrimSpace(NodeId).empty() && !TrimSpace(AccountId).empty(); }

bool LatestLoginInfo::IsValid() const {
  return !TrimSpace(NodeId).empty() && !TrimSpace(Email).empty() && !TrimSpace(Password).empty() &&
         LoginType >= 1 && LoginType <= 3;
}

Json ToJson(const AvatarRef& v) {
  Json j = Json::object();
  if (!v.ObjectId.empty()) j["objectId"] = v.ObjectId;
  j["providerId"] = v.ProviderId;
  j["objectKey"] = v.ObjectKey;
  return j;
}

Json ToJson(const PersistedAccount& v) {
  Json j = Json::object();
  j["accountId"] = v.AccountId;
  j["accountNo"] = v.AccountNo;
  j["nickname"] = v.Nickname;
  j["email"] = v.Email;
  j["avatar"] = ToJson(v.Avatar);
  if (v.HasModifyNick) j["hasModifyNick"] = true;
  if (v.Version != 0) j["version"] = v.Version;
  return j;
}

Json ToJson(const LoginedAccountEntry& v) {
  Json j = Json::object();
  j["nodeId"] = v.NodeId;
  j["accountId"] = v.AccountId;
  j["selected"] = v.Selected;
  if (v.Account) j["account"] = ToJson(*v.Account);
  return j;
}

Json ToJson(const SlotTokens& v) {
  Json j = Json::object();
  j["accessToken"] = v.AccessToken;
  j["refreshToken"] = v.RefreshToken;
  return j;
}

Json ToJson(const LatestLoginInfo& v) {
  Json j = Json::object();
  if (!v.NodeId.empty()) j["nodeId"] = v.NodeId;
  if (!v.Email.empty()) j["email"] = v.Email;
  if (!v.Password.empty()) j["password"] = v.Password;
  if (v.LoginType != 0) j["loginType"] = v.LoginType;
  if (v.LoggedIn) j["loggedIn"] = true;
  return j;
}

void FromJson(const Json& j, AvatarRef& v) {
  if (j.is_null()) return;
  RequireObject(j);
  Read(j, "objectId", v.ObjectId);
  Read(j, "providerId", v.ProviderId);
  Read(j, "objectKey", v.ObjectKey);
}

void FromJson(const Json& j, PersistedAccount& v) {
  RequireObject(j);
  Read(j, "accountId", v.AccountId);
  Read(j, "accountNo", v.AccountNo);
  Read(j, "nickname", v.Nickname);
  Read(j, "email", v.Email);
  if (const Json* a = Find(j, "avatar")) FromJson(*a, v.Avatar);
  Read(j, "hasModifyNick", v.HasModifyNick);
  ReadInt(j, "version", v.Version);
}

void FromJson(const Json& j, LoginedAccountEntry& v) {
  RequireObject(j);
  Read(j, "nodeId", v.NodeId);
  Read(j, "accountId", v.AccountId);
  Read(j, "selected", v.Selected);
  if (const Json* a = Find(j, "account")) {
    if (a->is_null()) {
      v.Account.reset();
    } else {
      PersistedAccount acc = v.Account.value_or(PersistedAccount{});
      FromJson(*a, acc);
      v.Account = std::move(acc);
    }
  }
}

void FromJson(const Json& j, SlotTokens& v) {
  RequireObject(j);
  Read(j, "accessToken", v.AccessToken);
  Read(j, "refreshToken", v.RefreshToken);
}

void FromJson(const Json& j, LatestLoginInfo& v) {
  RequireObject(j);
  Read(j, "nodeId", v.NodeId);
  Read(j, "email", v.Email);
  Read(j, "password", v.Password);
  ReadInt(j, "loginType", v.LoginType);
  Read(j, "loggedIn", v.LoggedIn);
}

}  // namespace pc::session
