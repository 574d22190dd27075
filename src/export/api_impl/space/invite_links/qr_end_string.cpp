#include "export/api_impl/space/invite_links/qr_end_string.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "export/api_impl/core/platform_json/readers.h"
#include "pkg/i18n/i18n.h"
#include "pkg/timer/clock.h"

namespace pc::api_impl::invite_links {
namespace {

constexpr int64_t kMsPerDay = 24LL * 3600 * 1000;
constexpr int kLastFourDigitYear = 9999;

// Days since 1970 of the UTC day holding `ms` (rounded toward the past).
int64_t utcDay(int64_t ms) { return ms / kMsPerDay - (ms % kMsPerDay < 0 ? 1 : 0); }

int64_t unixMs(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

int64_t jsonInt64(const nlohmann::json& value) { return platform_json::valueInt64(value); }

std::optional<std::string> qrEndString(int64_t endMs, std::chrono::system_clock::time_point now) {
  if (endMs < 1) return std::nullopt;
  const std::time_t endSeconds = static_cast<std::time_t>(endMs / 1000);
  std::tm local{};
  // An expiry far beyond any real one has no date the text can show: no text rather than a
  // wrapped or five-digit year.
  if (::localtime_r(&endSeconds, &local) == nullptr) return std::nullopt;
  if (local.tm_year > kLastFourDigitYear - 1900) return std::nullopt;
  const int64_t days = std::max<int64_t>(0, utcDay(endMs) - utcDay(unixMs(now)));
  const std::string date = fmt::format("{:04d}-{:02d}-{:02d}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return i18n::T("cmn_qr_valid", {"days", std::to_string(days), "date", date});
}

void fillQrEndString(nlohmann::json& answer) {
  if (!answer.is_object()) return;
  auto it = answer.find("endTime");
  if (it == answer.end()) return;
  auto text = qrEndString(jsonInt64(*it), timer::DefaultClock()->WallNow());
  if (text) answer["endString"] = *text;
}

}  // namespace pc::api_impl::invite_links
