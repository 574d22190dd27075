/*
 * Keeps the log-store credential across restarts as protected JSON in the key-value store.
 * saveToKV encodes the record and writes it; loadFromKV goes through the reverse steps and then
 * validates the result. A record that fails one of these steps is deleted, so that the next load
 * does not stumble over it again.
 */
#include "compat/clientlogsts/persisted_credential.h"

#include "compat/clientlogsts/own_log.h"
#include "compat/kv/kv.h"
#include "compat/secure/protected_kv.h"
#include "compat/secure/protected_value.h"
#include "tools/jsonx/jsonx.h"

namespace pc::clientlogsts {
namespace {

// The order of the members matters: EncodeCredential and DecodeCredential fill them by position,
// and as all are strings a swap would compile and mix up the values.
struct StoredLogstore {
  std::string name, endpoint, project, logstore, regionId;
  PC_JSONX_FIELDS(StoredLogstore, PC_JX(name), PC_JX(endpoint), PC_JX(project), PC_JX(logstore), PC_JX(regionId))
};

struct StoredCredential {
  int64_t version = 0;
  std::string provider, accessKeyId, accessKeySecret, securityToken;
  int64_t expirationAt = 0;
  int64_t updatedAt = 0;
  std::vector<StoredLogstore> logstores;
  PC_JSONX_FIELDS(StoredCredential, PC_JX(version), PC_JX(provider), PC_JX(accessKeyId), PC_JX(accessKeySecret),
                  PC_JX(securityToken), PC_JX(expirationAt), PC_JX(updatedAt), PC_JX(logstores))
};

void WarnInvalidAndDelete(const errs::Error& why) {
  processWarn("clientlogsts kv invalid payload err=%v, delete", why);
  deleteFromKV();
}

}  // namespace

std::string EncodeCredential(const discovery::ClientLogStsData& d) {
  // The trailing {} leaves the log stores empty; the loop below converts them one by one, as the
  // element types differ.
  StoredCredential s{d.Version, d.Provider, d.AccessKeyId, d.AccessKeySecret, d.SecurityToken, d.ExpirationAt,
                     d.UpdatedAt, {}};
  for (const auto& l : d.Logstores) s.logstores.push_back({l.Name, l.Endpoint, l.Project, l.Logstore, l.RegionId});
  return jsonx::Write(s);
}

std::expected<discovery::ClientLogStsData, errs::Error> DecodeCredential(std::string_view text) {
  StoredCredential s;
  if (auto err = jsonx::Read(text, s)) return std::unexpected(err);
  discovery::ClientLogStsData d{s.version, s.provider, s.accessKeyId, s.accessKeySecret, s.securityToken,
                                s.expirationAt, s.updatedAt, {}};
  for (auto& l : s.logstores) d.Logstores.push_back({l.name, l.endpoint, l.project, l.logstore, l.regionId});
  return d;
}

std::optional<discovery::ClientLogStsData> loadFromKV() {
  auto stored = kv::GetBytes(kv::kScopeClientLogSts, kPersistedKey);
  if (!stored) return std::nullopt;  // missing, or no store yet
  // The secret and the token are only ever written protected: a clear record was not written here.
  if (!secure::IsProtected(*stored)) {
    WarnInvalidAndDelete(errs::New("not in protected form"));
    return std::nullopt;
  }
  // Reads the entry a second time, now opened; the first read only served to check its stored
  // form.
  auto plain = secure::GetProtected(kv::kScopeClientLogSts, kPersistedKey);
  if (!plain) {
    WarnInvalidAndDelete(plain.error());
    return std::nullopt;
  }
  auto data = DecodeCredential(*plain);
  if (!data) {
    WarnInvalidAndDelete(data.error());
    return std::nullopt;
  }
  // Decoding only shows that the JSON could be read; the record must also pass discovery's own
  // check before it is used.
  if (auto bad = discovery::ValidateClientLogStsData(&*data)) {
    WarnInvalidAndDelete(bad);
    return std::nullopt;
  }
  return std::move(*data);
}

void saveToKV(const discovery::ClientLogStsData& data) {
  if (auto err = secure::PutProtected(kv::kScopeClientLogSts, kPersistedKey, EncodeCredential(data))) {
    processWarn("clientlogsts put kv err=%v", err);
  }
}

void deleteFromKV() {
  if (auto err = kv::Delete(kv::kScopeClientLogSts, kPersistedKey)) processWarn("clientlogsts delete kv err=%v", err);
}

}  // namespace pc::clientlogsts
