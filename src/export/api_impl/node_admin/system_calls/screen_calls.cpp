#include "export/api_impl/node_admin/system_calls/screen_calls.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "compat/pki/deploy_settings.h"
#include "export/api_impl/core/params/params.h"
#include "pkg/i18n/i18n.h"
#include "pkg/screenshot/errors.h"
#include "pkg/screenshot/service.h"
#include "pkg/screenshot/x11/x11_layer.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::system_calls {
namespace {

using nlohmann::ordered_json;

std::string dumpFrame(const ordered_json& frame) {
  try {
    return frame.dump(-1, ' ', false, ordered_json::error_handler_t::strict);
  } catch (const std::exception&) {
    return "{}";
  }
}

// The success frame around a record's JSON text, which is put in as written: a capture carries the
// whole image, too big to parse and write a second time.
std::string successFrame(std::string_view dataJson) {
  if (dataJson.empty()) return "{}";
  constexpr std::string_view kHead = R"({"code":0,"data":)";
  std::string frame;
  frame.reserve(kHead.size() + dataJson.size() + 1);
  frame.append(kHead).append(dataJson).push_back('}');
  return frame;
}

errcode::CompatErrorPtr hostErrorOf(const errs::Error& err) {
  if (errcode::CompatErrorPtr compat; errcode::AsCompatError(err, &compat)) return compat;
  if (errs::Is(err, screenshot::ErrUnsupportedPlatform())) return errcode::New(errcode::kShotUnavail);
  if (errs::Is(err, screenshot::ErrPermissionDenied())) return errcode::New(errcode::kShotPerm);
  if (errs::Is(err, screenshot::ErrDisplayNotFound())) return errcode::New(errcode::kShotNoDisp);
  const std::string strCode(errcode::StrCodeOf(errcode::kShotFail));
  return errcode::NewRaw(errcode::kShotFail, strCode, i18n::T(strCode) + ": " + errs::Text(err));
}

struct DisplayList {
  std::vector<screenshot::DisplayInfo> displays;
  PC_JSONX_FIELDS(DisplayList, PC_JX(displays, jsonx::kKeepEmpty))
};

// A development build takes the bound of every screen call from the environment when set there,
// so the host-level tests can face a frozen display without waiting the product's seconds, or
// stress the calls on a loaded machine without racing the bound.
timer::Duration callLimit(const timer::TimingConstant& limit) {
  if (!pki::IsDevelopmentBuild()) return limit.Get();
  const char* text = std::getenv(kScreenCallLimitEnv);
  if (text == nullptr) return limit.Get();
  const std::string_view digits(text);
  int64_t ms = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
  if (ec != std::errc() || end != digits.data() + digits.size() || ms <= 0) return limit.Get();
  return std::chrono::milliseconds(ms);
}

struct PermissionAnswer {
  bool granted = false;
  PC_JSONX_FIELDS(PermissionAnswer, PC_JX(granted))
};

}  // namespace

std::string screenFailureFrame(const errs::Error& err) {
  const auto hostError = hostErrorOf(err);
  ordered_json frame;
  frame["code"] = hostError->Code;
  frame["message"] = hostError->Msg;
  frame["strCode"] = hostError->StrCode;
  return dumpFrame(frame);
}

std::string displayInfosFrame(screenshot::CaptureLayer& layer) {
  auto displays = screenshot::listDisplays(layer, callLimit(screenshot::kDisplayQueryLimit));
  if (!displays) return screenFailureFrame(displays.error());
  return successFrame(jsonx::Write(DisplayList{std::move(*displays)}));
}

std::string captureDisplayFrame(screenshot::CaptureLayer& layer, std::string_view params) {
  const auto request = export_api_impl_params::syncParseParam<screenshot::CaptureRequest>(params);
  auto result = screenshot::Capture(layer, request, callLimit(screenshot::kCaptureLimit));
  if (!result) return screenFailureFrame(result.error());
  return successFrame(jsonx::Write(*result));
}

std::string capturePermissionFrame(screenshot::CaptureLayer& layer) {
  auto granted = screenshot::checkPermission(layer, callLimit(screenshot::kDisplayQueryLimit));
  if (!granted) return screenFailureFrame(granted.error());
  return successFrame(jsonx::Write(PermissionAnswer{*granted}));
}

screenshot::CaptureLayer& processCaptureLayer() {
  // Never destroyed: an X request may still run while the process exits.
  static screenshot::CaptureLayer* layer =
      screenshot::NewX11Layer({.honourDenySwitch = pki::IsDevelopmentBuild()}).release();
  return *layer;
}

}  // namespace pc::api_impl::system_calls
