// The local configuration getters of the call interface, installed by the library's wiring.
#include <algorithm>
#include <cctype>
#include <optional>

#include <nlohmann/json.hpp>

#include "compat/kv/kv.h"
#include "compat/systemcfg/systemcfg.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/instance/config_calls.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/node_admin/config_getters/config_store.h"
#include "export/api_impl/node_admin/config_getters/install.h"
#include "pkg/ccontext/trim.h"
#include "pkg/i18n/i18n.h"
#include "pkg/timeutil/server_clock.h"
#include "pkg/timeutil/time_zone.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::config_getters {
namespace {

using core::Core;
using export_api_impl_params::syncParseParam;

constexpr std::string_view kBuiltInUrlPattern = R"((https?://[^\s]+))";

struct SysConfigKeyParam {
  std::string key;
  PC_JSONX_FIELDS(SysConfigKeyParam, PC_JX(key))
};
// The JSON field is called "namespace", a reserved word in C++, so the member is ns and its JSON
// name is given by hand, as in RemoteStrParam.
struct RemoteBoolParam {
  std::string ns;
  std::string key;
  bool defaultValue = false;
  PC_JSONX_FIELDS(RemoteBoolParam, jsonx::F("namespace", &Self::ns), PC_JX(key), PC_JX(defaultValue))
};
struct RemoteStrParam {
  std::string ns;
  std::string key;
  std::string defaultValue;
  PC_JSONX_FIELDS(RemoteStrParam, jsonx::F("namespace", &Self::ns), PC_JX(key), PC_JX(defaultValue))
};
struct KvstGetParam {
  std::string key;
  std::string defaultValue;
  PC_JSONX_FIELDS(KvstGetParam, PC_JX(key), PC_JX(defaultValue))
};
struct KvstPutParam {
  std::string key;
  std::string value;
  PC_JSONX_FIELDS(KvstPutParam, PC_JX(key), PC_JX(value))
};
struct TimeZoneParam {
  std::optional<float> offset;  // hours; none when missing, null or not a float
  PC_JSONX_FIELDS(TimeZoneParam, PC_JX(offset))
};

// The answer's JSON; "{}" when it cannot be encoded (a stored text that is not UTF-8).
template <class Json>
std::string answerJSON(const Json& value) {
  try {
    // The strict handler throws on a text that is not UTF-8, and the catch below turns that into
    // "{}", so no exception leaves a getter from here.
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception&) {
    return "{}";
  }
}

// Texts of different length are unequal. The casts matter because std::tolower is undefined for a
// negative char, which a byte above 0x7f can be.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// A stored text wins over the node's settings. The settings answer for three key names only,
// matched with their exact case, and any other key gives an empty text.
std::string sysConfigText(const Core* c, const std::string& key) {
  if (key.empty()) return {};
  // A stored but empty text counts as none and falls through to the settings below.
  if (auto stored = kv::GetBytes(kv::kScopeSysCfgStr, key); stored && !stored->empty()) return *stored;
  auto settings = systemcfg::LoadGlobalConfig(c->Inst()->selectNodeId());
  if (!settings) return {};
  if (key == "allowSelfRegister") return settings->AllowSelfRegister ? "true" : "false";
  if (key == "allowOAuthRegister") return settings->AllowOAuthRegister ? "true" : "false";
  if (key == "registerWhitelistOnly") return settings->RegisterWhitelistOnly ? "true" : "false";
  return {};
}

std::string getSysConfigStrByKey(const Core* c, const std::string& params, const std::string& tId) {
  auto g = guard::guardSyncInitOnly(c, tId);
  if (!g.ok) return g.text;
  const auto p = syncParseParam<SysConfigKeyParam>(params);
  // The value goes out as a JSON string, so a setting that is on reads "true" with its quotes,
  // unlike the bare true of getRemoteConfigBoolByKey.
  return answerJSON(nlohmann::json(sysConfigText(c, ccontext::TrimSpace(p.key))));
}

std::string getRemoteConfigBoolByKey(const Core* c, const std::string& params, const std::string& tId) {
  auto g = guard::guardSyncInitOnly(c, tId);
  if (!g.ok) return g.text;
  const auto p = syncParseParam<RemoteBoolParam>(params);
  const std::string value = remoteCfgValue(p.ns, p.key);
  // The default stands in only for an empty value. Any other text is decided here: "TRUE" and "1"
  // give true, while "yes" gives false even when defaultValue is true.
  const bool answer = value.empty() ? p.defaultValue : (equalsIgnoringCase(value, "true") || value == "1");
  return answer ? "true" : "false";
}

std::string getRemoteConfigStrByKey(const Core* c, const std::string& params, const std::string& tId) {
  auto g = guard::guardSyncInitOnly(c, tId);
  if (!g.ok) return g.text;
  const auto p = syncParseParam<RemoteStrParam>(params);
  const std::string value = remoteCfgValue(p.ns, p.key);
  return answerJSON(nlohmann::json(value.empty() ? p.defaultValue : value));
}

// This call and kvstPut pass guardSync, whereas the other getters here pass guardSyncInitOnly.
std::string kvstGet(const Core* c, const std::string& params, const std::string& tId) {
  auto g = guard::guardSync(c, tId);
  if (!g.ok) return g.text;
  const auto p = syncParseParam<KvstGetParam>(params);
  return answerJSON(nlohmann::json(kvstGetData(p.key, p.defaultValue)));
}

std::string kvstPut(const Core* c, const std::string& params, const std::string& tId) {
  auto g = guard::guardSync(c, tId);
  if (!g.ok) return g.text;
  const auto p = syncParseParam<KvstPutParam>(params);
  // A failed write is answered with the error as text in place of the ok object.
  if (auto err = kvstPutData(p.key, p.value)) return guard::marshalGuardError(err);
  return R"({"ok":true})";
}

// Three sources are tried in order, and an empty one gives way to the next: the host's own value,
// which it can set through kvstPut with the key "url_regexp", then the remote entry stored as
// "core_urlRegExp", then the built-in pattern. The params are ignored.
std::string getUrlRegExpString(const Core* c, const std::string&, const std::string& tId) {
  auto g = guard::guardSyncInitOnly(c, tId);
  if (!g.ok) return g.text;
  std::string pattern = kvstGetData("url_regexp", "");
  if (pattern.empty()) pattern = remoteCfgValue("core", "urlRegExp");
  if (pattern.empty()) pattern = kBuiltInUrlPattern;
  return answerJSON(nlohmann::json(pattern));
}

std::string getSupportLanguages(const Core* c, const std::string&, const std::string& tId) {
  auto g = guard::guardSyncInitOnly(c, tId);
  if (!g.ok) return g.text;
  // The ordered type keeps "lang" before "desc" in the answer; the plain json type would sort the
  // names and put "desc" first.
  nlohmann::ordered_json langs = nlohmann::ordered_json::array();
  langs.push_back({{"lang", "en-US"}, {"desc", i18n::T("set_lang_en")}});
  langs.push_back({{"lang", "zh-CN"}, {"desc", i18n::T("set_lang_zh")}});
  return answerJSON(langs);
}

std::string getAdjustedNowUnixMilli(const Core* c, const std::string&, const std::string& tId) {
  auto g = guard::guardSyncInitOnly(c, tId);
  if (!g.ok) return g.text;
  // The bare decimal text is already a valid JSON number, so it needs no encoding.
  return std::to_string(timeutil::GetAdjustedNowUnixMilli());
}

std::string setupTimeZone(const Core* c, const std::string& params, const std::string& tId) {
  auto g = guard::guardSyncInitOnly(c, tId);
  if (!g.ok) return g.text;
  const auto p = syncParseParam<TimeZoneParam>(params);
  // An offset of 0 is passed on as 0 and stays distinct from none, which a missing, null or unfit
  // offset gives. Half hours such as 5.5 survive the step from float to double exactly.
  timeutil::SetupTimeZone(p.offset ? std::optional<double>(*p.offset) : std::nullopt);
  return R"({"ok":true})";
}

}  // namespace

// The getters have internal linkage, so this table is how other code reaches them. A new getter
// must be assigned here as well.
void InstallConfigCalls() {
  core::ConfigCalls calls;
  calls.getSysConfigStrByKey = &getSysConfigStrByKey;
  calls.getRemoteConfigBoolByKey = &getRemoteConfigBoolByKey;
  calls.getRemoteConfigStrByKey = &getRemoteConfigStrByKey;
  calls.kvstGet = &kvstGet;
  calls.kvstPut = &kvstPut;
  calls.getUrlRegExpString = &getUrlRegExpString;
  calls.getSupportLanguages = &getSupportLanguages;
  calls.getAdjustedNowUnixMilli = &getAdjustedNowUnixMilli;
  calls.setupTimeZone = &setupTimeZone;
  core::SetConfigCalls(calls);
}

}  // namespace pc::api_impl::config_getters
