/*
 * Maps the many spellings of a client platform to the one member setting that holds its
 * notification switch, and finds out which platform this process runs as.
 */
#include "export/api_impl/space/member_setting/client_platform.h"

#include <array>
#include <utility>

#include "compat/errcode/errcode.h"
#include "compat/platform/env.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "tools/text/text.h"

namespace pc::api_impl::space_member_setting {
namespace {

// Keys must be lower case, since the lookup folds its input before an exact comparison. Several
// words may share one field.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kNoticeFieldOfPlatform{{
    {"web", "notifyWeb"},
    {"win", "notifyWindows"},
    {"windows", "notifyWindows"},
    {"ios", "notifyApple"},
    {"apple", "notifyApple"},
    {"osx", "notifyMacArm64"},
    {"mac", "notifyMacArm64"},
    {"darwin", "notifyMacArm64"},
    {"android", "notifyAndroid"},
}};

}  // namespace

std::string currentClientPlatform() {
  std::string configured = text::Trimmed(platform_session::currentDeviceSnapshot().machPlat);
  if (!configured.empty()) return configured;
  return text::Trimmed(platform::GetMachPlat());
}

// " Windows " is trimmed and folded to "windows", which gives "notifyWindows".
// currentClientPlatform does not fold case, so its result can be passed here as it is.
std::expected<std::string, errs::Error> noticeSwitchSettingField(std::string_view platform) {
  const std::string word = text::ToLowerAscii(text::TrimSpace(platform));
  for (const auto& [name, field] : kNoticeFieldOfPlatform) {
    if (name == word) return std::string(field);
  }
  return std::unexpected(errcode::New(errcode::kArgs));
}

}  // namespace pc::api_impl::space_member_setting
