/*
 * Decides whether the host should be offered a newer application version. check joins the two
 * halves: loadWorkerAppVersion fetches or reuses the answer, and presentAppVersion compares it
 * with the running version and the stored dismissal. The mutex guards the cache and the in-flight
 * flag, while dismissals live in the key-value store, apart from the checker. One checker serves
 * the process, created on first use.
 */
#include "export/api_impl/node_admin/app_version/app_version_check.h"

#include <chrono>
#include <exception>

#include "compat/errcode/errcode.h"
#include "compat/kv/kv.h"
#include "compat/platform/platform_id.h"
#include "export/api_impl/core/startup/snapshot/app_cfg_snapshot.h"
#include "export/api_impl/node_admin/app_version/download_address.h"
#include "export/api_impl/node_admin/app_version/module_log.h"
#include "export/api_impl/node_admin/app_version/version_compare.h"
#include "tools/text/text.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::app_version {
namespace {

constexpr auto kCacheFor = std::chrono::minutes(5);
constexpr auto kFetchDeadline = std::chrono::seconds(20);
constexpr int64_t kPromptQuietSeconds = 24 * 60 * 60;

// Accepts both ends and every id between them, so the numbering of the platform constants matters.
bool IsCheckedPlatform(int32_t id) { return id >= platform::kPlatformIOS && id <= platform::kPlatformOSX; }

// Wall time serves the stored dismissals; the age of the cache is measured with the clock's Now
// instead.
int64_t WallSeconds(const timer::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.WallNow().time_since_epoch()).count();
}

}  // namespace

AppVersionChecker::AppVersionChecker(AppVersionCheckerOptions options) : options_(std::move(options)) {
  // Each option left empty gets its default here, so the methods call them without a check.
  if (!options_.fetch) {
    options_.fetch = [](const transport::CallCtx& ctx, int platform, std::string_view version) {
      return discovery::GetAppVersion(ctx, platform, version);
    };
  }
  if (!options_.runningApp) {
    options_.runningApp = [] {
      auto snapshot = startup::ReadAppCfgSnapshot();
      return RunningApp{snapshot.machPlat, snapshot.appVer};
    };
  }
  if (!options_.clock) options_.clock = &timer::DefaultClock;
}

std::shared_ptr<timer::Clock> AppVersionChecker::Clock() const { return options_.clock(); }

std::expected<std::optional<discovery::AppVersionData>, errs::Error> AppVersionChecker::loadWorkerAppVersion(
    bool skipCache) {
  const RunningApp app = options_.runningApp();
  const int32_t platformId = platform::ResolvePlatformID(app.platformName);
  const std::string version = text::Trimmed(app.version);
  if (!IsCheckedPlatform(platformId) || !parseThreePartVersion(version)) {
    biz::ProcessInfo("", kModule, "app-version skip platform=%d ver=%s", platformId, version);
    return std::nullopt;
  }
  const auto clock = Clock();
  {
    std::lock_guard lock(mu_);
    // A cached answer counts only for the same platform and an age under five minutes: at 4:59 it
    // is reused, at 5:00 a fetch starts.
    if (!skipCache && hasCache_ && cachedPlatform_ == platformId && clock->Now() - cachedAt_ < kCacheFor) {
      return cached_;
    }
    // Tested and set under one lock, so two callers cannot both start a fetch; the second gets the
    // error instead of waiting.
    if (inFlight_) return std::unexpected(errcode::New(errcode::kVerChecking));
    inFlight_ = true;
  }

  // A deadline of its own: the fetch serves every later caller, whoever started it.
  transport::CallCtx ctx;
  ctx.deadline = std::chrono::steady_clock::now() + kFetchDeadline;
  std::expected<discovery::AppVersionData, errs::Error> answer;
  try {
    answer = options_.fetch(ctx, platformId, version);
  } catch (const std::exception& e) {
    // The flag must not stay set: every later check would be refused for the life of the process.
    answer = std::unexpected(errs::New(e.what()));
  }

  std::lock_guard lock(mu_);
  inFlight_ = false;
  // A failure leaves the earlier cache as it was and is not remembered, so the next call may fetch
  // again.
  if (!answer) {
    biz::ProcessWarn("", kModule, "app-version fetch err=%v", answer.error());
    return std::nullopt;
  }
  hasCache_ = true;
  // Counted from the end of the fetch, so a slow answer still gets its full five minutes.
  cachedAt_ = clock->Now();
  cachedPlatform_ = platformId;
  cached_ = *answer;
  return cached_;
}

std::optional<AppVersionView> AppVersionChecker::presentAppVersion(
    const std::optional<discovery::AppVersionData>& answer, bool userAsked, bool forced) const {
  if (!answer) return std::nullopt;
  const std::string running = text::Trimmed(options_.runningApp().version);
  // Only -1, running older than offered, goes on: running 1.2.0 against an offered 1.3.0 passes,
  // while equal versions stop here.
  if (compareThreePartVersion(running, answer->Version) != -1) return std::nullopt;
  if (!userAsked && !forced && !answer->ForceUpdate && appVersionPromptSuppressed(answer->Version)) {
    return std::nullopt;
  }
  AppVersionView view;
  view.version = answer->Version;
  view.updateInfo = answer->UpdateInfo;
  view.downloadUrl = text::Trimmed(answer->DownloadUrl);
  // The host opens the address as it is: whatever else the answer (or a proxy) wrote stays out.
  if (!view.downloadUrl.empty() && !isHttpsDownloadAddress(view.downloadUrl)) {
    biz::ProcessWarn("", kModule, "app-version download address refused scheme=%s",
                     downloadAddressScheme(view.downloadUrl));
    view.downloadUrl.clear();
  }
  // A forced check marks the view as forced even when the answer does not.
  view.forceUpdate = answer->ForceUpdate || forced;
  view.openWeb = answer->OpenWeb;
  view.markets = answer->Markets;
  view.fileMd5 = answer->FileMd5;
  return view;
}

errs::Error AppVersionChecker::savePrompt(std::string_view version) const {
  AppVersionPromptRec rec{text::Trimmed(version), WallSeconds(*Clock())};
  return kv::PutJSON(kv::kScopeAppVer, kPromptKey, rec);
}

bool AppVersionChecker::appVersionPromptSuppressed(std::string_view version) const {
  AppVersionPromptRec rec;
  // A record that cannot be read suppresses nothing, so a store failure lets the prompt show
  // rather than hiding it.
  if (kv::GetJSON(kv::kScopeAppVer, kPromptKey, rec)) return false;
  if (text::IsBlank(rec.version) || rec.at < 1) return false;
  if (compareThreePartVersion(rec.version, version) != 0) return false;
  // A dismissal stamped in the future (a clock set back) still counts as recent.
  return WallSeconds(*Clock()) - rec.at < kPromptQuietSeconds;
}

std::optional<AppVersionView> AppVersionChecker::check(bool skipCache, bool userAsked, bool forced) {
  auto answer = loadWorkerAppVersion(skipCache);
  if (!answer) return std::nullopt;
  return presentAppVersion(*answer, userAsked, forced);
}

namespace {

struct CheckerHolder {
  std::mutex mu;
  std::shared_ptr<AppVersionChecker> checker;
};

CheckerHolder& Holder() {
  static auto* h = new CheckerHolder();  // reached from tasks that may run during process exit
  return *h;
}

}  // namespace

std::shared_ptr<AppVersionChecker> processAppVersionChecker() {
  auto& h = Holder();
  std::lock_guard lock(h.mu);
  if (!h.checker) h.checker = std::make_shared<AppVersionChecker>();
  return h.checker;
}

void resetProcessAppVersionChecker(AppVersionCheckerOptions options) {
  auto& h = Holder();
  std::lock_guard lock(h.mu);
  // Tasks that hold the old checker finish with it; the new one starts with an empty cache and no
  // fetch in flight.
  h.checker = std::make_shared<AppVersionChecker>(std::move(options));
}

}  // namespace pc::api_impl::app_version
