// The system calls, installed into the call interface by the library's wiring: the version comparisons and
// TimeFormatSync here, the others from their own files (calls.h, screen_calls.h); also the
// language-package refresh the sync watermark asks for.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "compat/platform/env.h"
#include "export/api_impl/conv/watermark/watermark_seams.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/system_calls.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/startup/stored_switches.h"
#include "export/api_impl/node_admin/config_getters/config_store.h"
#include "export/api_impl/node_admin/system_calls/calls.h"
#include "export/api_impl/node_admin/system_calls/install.h"
#include "export/api_impl/node_admin/system_calls/screen_calls.h"
#include "export/api_impl/node_admin/system_calls/version_compare.h"
#include "export/api_impl/node_admin/system_calls/zone_offset.h"
#include "export/api_model/deal_rlt_callback.h"
#include "pkg/ccontext/trim.h"
#include "pkg/i18n/i18n.h"
#include "pkg/timeutil/time_format.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::system_calls {
namespace {

using core::Core;
namespace params = export_api_impl_params;

constexpr std::string_view kProjectVersionKey = "projectVersion";
// Passed as the fallback of the store read. With it as the current version, a target of "1.0.0"
// answers false for greater and true for greater-or-equal.
constexpr std::string_view kDefaultProjectVersion = "1.0.0";

// Two names for the same target: version is read only when compare is empty.
struct VersionCompareParam {
  std::string compare;
  std::string version;
  PC_JSONX_FIELDS(VersionCompareParam, PC_JX(compare), PC_JX(version))
};

struct TimeFormatParam {
  int64_t ts = 0;
  int32_t format = 0;
  // Kept optional so that zoneOffsetSeconds can tell an absent zone from a given one; both an
  // absent zone and 0 give an offset of 0.
  std::optional<float> zone;  // hours; none when missing or not a 32-bit float
  PC_JSONX_FIELDS(TimeFormatParam, PC_JX(ts), PC_JX(format), PC_JX(zone))
};

// Shared body of both comparisons; only the guard's name and orEqual differ. With a stored "1.2.0"
// and a target of "1.2" the order is 0, so orEqual alone decides the answer.
void versionCompare(const Core* c, const std::string& paramsText, const std::string& tId,
                    const api_intf::RltCallbackPtr& cb, std::string_view name, bool orEqual) {
  if (!guard::guardCallback(c, name, tId, cb)) return;
  guard::goWithBoundSpace([paramsText, tId, cb, orEqual] {
    auto p = params::parseJSONParam<VersionCompareParam>(paramsText);
    // The parse error goes out as it is, without the ParamFailure step that getJumpUrl applies.
    if (!p) return api_model::DealRltCallback(tId, cb, p.error());
    // The choice is made before trimming, so a compare made of spaces still wins over version. It
    // becomes an empty target, which counts as 0, and a current "1.0.0" is then greater.
    const std::string target = ccontext::TrimSpace(p->compare.empty() ? p->version : p->compare);
    const std::string current =
        ccontext::TrimSpace(config_getters::kvstGetData(kProjectVersionKey, kDefaultProjectVersion));
    const int order = compareVersions(current, target);
    const bool answer = order > 0 || (order == 0 && orEqual);
    // The answer is the bare text true or false, which is also valid JSON.
    api_model::DealRltCallback(tId, cb, std::string(answer ? "true" : "false"), nullptr);
  });
}

void systemVersionGreater(const Core* c, const std::string& params, const std::string& tId,
                          const api_intf::RltCallbackPtr& cb) {
  versionCompare(c, params, tId, cb, "SystemVersionGreater", false);
}

void systemVersionGreaterEqual(const Core* c, const std::string& params, const std::string& tId,
                               const api_intf::RltCallbackPtr& cb) {
  versionCompare(c, params, tId, cb, "SystemVersionGreaterEqual", true);
}

// Needs the app environment but no core, hence the unnamed first parameter and a check other than
// the core guards.
std::string timeFormatSync(const Core*, const std::string& paramsText, const std::string&) {
  if (!platform::IsAppEnvInitialized()) return R"({"error":"app not initialized"})";
  // This parser returns a plain value rather than an expected, so there is no failure branch to
  // take here.
  const auto p = params::syncParseParam<TimeFormatParam>(paramsText);
  const std::string text = timeutil::timeFormat(p.ts, p.format, zoneOffsetSeconds(p.zone));
  // The host's stored language takes over for later texts; this one is already made.
  if (const std::string language = startup::ReadLanguageTypeFromEnckv(); !language.empty()) {
    i18n::SetCurrentLanguage(language);
  }
  // The answer is a quoted JSON string. The strict handler throws on text that is not valid UTF-8,
  // and the catch turns that into {} so that no exception leaves the call.
  try {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return "{}";
  }
}

// The screen calls need an instance; without one they answer their own failure frame.
template <std::string (*Frame)(screenshot::CaptureLayer&)>
std::string screenCall(const Core* c, const std::string&, const std::string& tId) {
  if (auto err = guard::requireCoreReady(c, tId)) return screenFailureFrame(err);
  // The layer is fetched only after the check above has passed, so a call refused there does not
  // create it.
  return Frame(processCaptureLayer());
}

// Not built from screenCall, because that template takes frame functions with the layer as their
// only argument and a capture also needs its params.
std::string systemCaptureDisplaySync(const Core* c, const std::string& params, const std::string& tId) {
  if (auto err = guard::requireCoreReady(c, tId)) return screenFailureFrame(err);
  return captureDisplayFrame(processCaptureLayer(), params);
}

}  // namespace

// The table is filled completely before SetSystemCalls receives it, so a new call must be assigned
// above that line. The refresh is no host call and goes to the watermark's seam instead.
void InstallSystemCalls() {
  core::SystemCalls calls;
  calls.systemVersionGreater = &systemVersionGreater;
  calls.systemVersionGreaterEqual = &systemVersionGreaterEqual;
  calls.timeFormat = &timeFormatSync;
  calls.systemGetAnnounce = &systemGetAnnounce;
  calls.getJumpUrl = &getJumpUrl;
  // The frame function is a template argument, so each use gives an ordinary function whose
  // address fits the table.
  calls.systemGetDisplayInfos = &screenCall<&displayInfosFrame>;
  calls.systemCaptureDisplay = &systemCaptureDisplaySync;
  calls.systemCheckScreenCapturePermission = &screenCall<&capturePermissionFrame>;
  calls.resGetImageData = &resGetImageDataSync;
  calls.resGetTheme = &resGetThemeSync;
  calls.resGetEmojiInfos = &resGetEmojiInfosSync;
  calls.getLanguagePackage = &getLanguagePackageSync;
  core::SetSystemCalls(calls);
  conv_watermark::installWatermarkSeam(&conv_watermark::WatermarkSeams::refreshLanguagePackageFromRemote,
                                       std::function<void()>(&refreshLanguagePackageFromRemote));
}

}  // namespace pc::api_impl::system_calls
