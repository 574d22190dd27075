// The naming layer in front of the shared key-value store: a value is named by a scope and a key,
// folded with the environment name into one stored key so that environments never meet.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::kv {

// Scopes other than blank (the blank scope holds the session store, switches, push, unread counts).
inline constexpr std::string_view kScopeBlank = "";
inline constexpr std::string_view kScopeClientLogSts = "clientlogsts";
inline constexpr std::string_view kScopeAppVer = "app_ver";
inline constexpr std::string_view kScopeActionRecord = "action_record";
inline constexpr std::string_view kScopeJoinedSpaceList = "joined_space_list";
inline constexpr std::string_view kScopeMainSpace = "main_space";
inline constexpr std::string_view kScopeSystemCfg = "system_cfg";
inline constexpr std::string_view kScopeAvatarCache = "avatar_cache";
inline constexpr std::string_view kScopeSysCfgStr = "sys_cfg_str";
inline constexpr std::string_view kScopeRemoteCfg = "remote_cfg";
inline constexpr std::string_view kScopeConvExt = "conv_ext";
inline constexpr std::string_view kScopeConvFolderPage = "conv_folder_page";
inline constexpr std::string_view kScopeConvSender = "conv_sender";
inline constexpr std::string_view kScopeMediaCas = "media_cas";
inline constexpr std::string_view kScopeObjectProviders = "object_providers";
inline constexpr std::string_view kScopeLanguagePkg = "language_pkg";

// "pre" for 1, "dev" for 3, "prod" for every other type.
std::string_view EnvName(int32_t envType);

// Where the environment type comes from; the client environment installs its getter at start-up.
// Until then the type reads as 3 ("dev"), as the environment itself does before it is set.
void SetEnvTypeSource(std::function<int32_t()> source);
int32_t CurrentEnvType();

// trimmed scope + "_" + env name + "_" + key (the key verbatim).
std::string WrapKey(std::string_view scope, std::string_view key);

// Every operation fails with "kvstore not ready" while no store is current.
std::expected<std::string, errs::Error> GetBytes(std::string_view scope, std::string_view key);
// An absent value deletes the key; an empty one is stored and then reads as not found.
errs::Error PutBytes(std::string_view scope, std::string_view key, std::optional<std::string_view> bytes);
errs::Error Delete(std::string_view scope, std::string_view key);

// Raw store access by a key already wrapped (for layers that name the stored key themselves).
std::expected<std::string, errs::Error> GetRaw(std::string_view storedKey);
errs::Error PutRaw(std::string_view storedKey, std::optional<std::string_view> bytes);

// Decodes a record (tools/jsonx) into `target`; on a read or syntax error the target is untouched.
template <class T>
errs::Error GetJSON(std::string_view scope, std::string_view key, T& target) {
  auto bytes = GetBytes(scope, key);
  if (!bytes) return bytes.error();
  return jsonx::Read(*bytes, target);
}

// Compact JSON of a record (tools/jsonx); invalid UTF-8 is written as U+FFFD.
template <class T>
errs::Error PutJSON(std::string_view scope, std::string_view key, const T& value) {
  return PutBytes(scope, key, jsonx::Write(value));
}

// True when the error is the store's not-found error (missing key or empty value).
bool IsNotFound(const errs::Error& err);

}  // namespace pc::kv
