// The newest application version of this machine's platform, asked of the node search and kept
// five minutes, and whether the host is to be shown an update: only a running version that is
// older, and a prompt the user dismissed for that version stays quiet for 24 hours unless the
// update is forced, the user asked, or a server refused this version.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/discovery/client.h"
#include "pkg/timer/clock.h"
#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::app_version {

// What the host receives.
struct AppVersionView {
  std::string version;
  std::string updateInfo;
  std::string downloadUrl;
  bool forceUpdate = false;
  bool openWeb = false;
  std::vector<std::string> markets;
  std::string fileMd5;
  PC_JSONX_FIELDS(AppVersionView, PC_JX(version), PC_JX(updateInfo), PC_JX(downloadUrl), PC_JX(forceUpdate),
                  PC_JX(openWeb), PC_JX(markets, jsonx::kOpt), PC_JX(fileMd5, jsonx::kOpt))
};

// The dismissal the host acknowledged (shared store, scope "app_ver", key "prompt").
struct AppVersionPromptRec {
  std::string version;
  int64_t at = 0;  // Unix seconds
  PC_JSONX_FIELDS(AppVersionPromptRec, PC_JX(version), PC_JX(at))
};
inline constexpr std::string_view kPromptKey = "prompt";

using AppVersionFetch = std::function<std::expected<discovery::AppVersionData, errs::Error>(
    const transport::CallCtx& ctx, int platform, std::string_view version)>;

struct RunningApp {
  std::string platformName;  // machPlat
  std::string version;       // appVer
};

struct AppVersionCheckerOptions {
  AppVersionFetch fetch;                      // default: the process's node-search client
  std::function<RunningApp()> runningApp;     // default: the host configuration snapshot
  std::function<std::shared_ptr<timer::Clock>()> clock;  // default: timer::DefaultClock
};

class AppVersionChecker {
 public:
  explicit AppVersionChecker(AppVersionCheckerOptions options = {});

  // The answer (cached five minutes unless `skipCache`), none when this platform or version is not
  // checked or the fetch failed, or 50170 "err_ver_checking" while another fetch is running.
  std::expected<std::optional<discovery::AppVersionData>, errs::Error> loadWorkerAppVersion(bool skipCache);

  // The view when an update is to be shown; a download address that is not absolute https is
  // answered as "" with a warning naming its scheme.
  std::optional<AppVersionView> presentAppVersion(const std::optional<discovery::AppVersionData>& answer,
                                                  bool userAsked, bool forced) const;

  // Stores the dismissal of `version` (trimmed) at the current time.
  errs::Error savePrompt(std::string_view version) const;
  bool appVersionPromptSuppressed(std::string_view version) const;

  // load + present; errors count as nothing to show.
  std::optional<AppVersionView> check(bool skipCache, bool userAsked, bool forced);

 private:
  std::shared_ptr<timer::Clock> Clock() const;

  AppVersionCheckerOptions options_;
  std::mutex mu_;  // the cache and the in-flight flag; never held during the fetch
  bool hasCache_ = false;
  timer::TimePoint cachedAt_{};
  int32_t cachedPlatform_ = 0;
  discovery::AppVersionData cached_;
  bool inFlight_ = false;
};

// The process's checker; a task keeps the one it took for its whole run.
std::shared_ptr<AppVersionChecker> processAppVersionChecker();
// Replaces the process's checker (tests); an empty options set restores the defaults.
void resetProcessAppVersionChecker(AppVersionCheckerOptions options = {});

}  // namespace pc::api_impl::app_version
