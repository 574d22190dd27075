#include "export/api_impl/core/startup/init_app_cfg.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

#include "compat/log/local_filelog.h"
#include "compat/platform/env.h"
#include "compat/platform/holders.h"
#include "compat/platform/identity.h"
#include "compat/platform/platform_id.h"
#include "compat/platform/strings.h"
#include "export/api_impl/core/platform_session/defaults/install_defaults.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/core/startup/language_package.h"
#include "export/api_impl/core/startup/module_log.h"
#include "export/api_impl/core/startup/neighbours.h"
#include "export/api_impl/core/startup/process_wiring.h"
#include "export/api_impl/core/startup/shared_store.h"
#include "export/api_impl/core/startup/snapshot/app_cfg_snapshot.h"
#include "export/api_impl/core/startup/snapshot/build_id.h"
#include "export/api_impl/core/startup/stored_switches.h"
#include "pkg/i18n/i18n.h"
#include "pkg/kvstore/store.h"
#include "pkg/timer/clock.h"
#include "vylog/biz/biz.h"

namespace pc::api_impl::startup {
namespace {

constexpr std::string_view kProductCodeName = "parlova";
constexpr std::chrono::seconds kFirstVersionCheckDelay{5};

std::once_flag g_fileLogOnce;
std::once_flag g_versionCheckOnce;

void ConfigureFileLogOnce(const AppCfg& cfg) {
  const std::string shared = platform::GetAppSharedDir();
  if (shared.empty()) return;  // a later start-up that knows the directory still configures it
  std::call_once(g_fileLogOnce, [&] { log::ConfigLocalFilelog(shared, cfg.logLevel, /*console=*/true); });
}

void SelectLanguage(const AppCfg& cfg) {
  std::string stored = ReadLanguageTypeFromEnckv();
  i18n::SetCurrentLanguage(stored.empty() ? cfg.machLocale : stored);
  if (auto overlay = loadLanguageOverlay(); overlay && !overlay->empty()) i18n::ApplyOverlay(*overlay);
}

void DescribeProcess(const AppCfg& cfg) {
  biz::AppMeta meta;
  meta.DeviceId = cfg.machId;
  meta.Platform = cfg.machPlat;
  meta.AppVersion = cfg.appVer;
  meta.SdkVersion = GetFullSdkVersion();
  meta.CoreVersion = std::string(kBuildIdentifier);
  meta.SystemVersion = cfg.machSysVer;
  meta.LogLevel = cfg.logLevel;
  meta.BuildType = cfg.appBuildType;
  meta.EnvType = cfg.appEnvType;
  meta.Mt = cfg.machType;
  meta.Arch = cfg.machArch;
  meta.DeviceName = cfg.machName;
  meta.DeviceModel = cfg.machModel;
  meta.Language = cfg.machLocale;
  meta.NetStatus = std::to_string(cfg.netStat);
  meta.ProductId = cfg.productId;
  biz::SetAppMeta(meta);
  biz::SetNetStatus(std::to_string(cfg.netStat));
}

void ScheduleFirstVersionCheck() {
  std::call_once(g_versionCheckOnce, [] {
    timer::DefaultClock()->AfterFunc(kFirstVersionCheckDelay,
                                     [] { neighbours::notifyAppVersionUpdateAsync(/*forced=*/false); });
  });
}

}  // namespace

std::string resolveClientLanguage() {
  std::string stored = ReadLanguageTypeFromEnckv();
  return stored.empty() ? ReadAppCfgSnapshot().machLocale : stored;
}

namespace {

// Links between areas whose holders are plain globals: made once, after the library has loaded.
void InstallAreaLinks() {
  static std::once_flag once;
  std::call_once(once, [] { platform_session::InstallDefaults(); });
}


std::mutex& StartUpMutex() {
  static std::mutex mu;
  return mu;
}

// Steps 2 to 4: environment, file log and shared store. A first start (or one after the store
// failed) sets the environment and the file log before the store opens, and they stay set when it
// fails, so a repeated call can complete. With a store already working in another directory the
// new store is opened first, and the environment, the store and the credential key change
// together only once it is sound: a failed change leaves the old directory in force.
errs::Error SetUpEnvironmentAndStore(const AppCfg& cfg, const platform::AppEnv& env) {
  const std::string kvDir = platform::SharedKvStoreDirOf(env);
  auto working = WorkingSharedStore();
  const bool change = working && !IsStoreOf(*working, kvDir);

  auto setEnvironment = [&]() -> errs::Error {
    if (auto err = platform::InitAppEnv(&env)) return err;
    InstallEnvironmentSources();
    InstallAreaLinks();
    ConfigureFileLogOnce(cfg);
    return nullptr;
  };
  if (!change) {
    if (auto err = setEnvironment()) return err;
  }

  auto store = PrepareSharedStore(kvDir);
  if (!store) {
    biz::ProcessWarn("", kModule, "InitAppCfg GenSharedKvStore failed err=%v kvDir=%s", store.error(), kvDir);
    return store.error();
  }
  if (change) {
    if (auto err = setEnvironment()) {
      (*store)->Close();
      return err;
    }
  }
  UseSharedStore(std::move(*store), platform::AppSharedDirOf(env), std::string(platform::EnvName(env.appEnvType)));
  ReloadStoredSwitches();
  return nullptr;
}

}  // namespace

errs::Error InitAppCfg(const AppCfg* cfg) {
  // 1. checks
  if (cfg == nullptr) return errs::New("app cfg nil");
  if (platform::TrimSpace(cfg->baseDir).empty()) return errs::New("baseDir empty");
  // A relative directory would put the product's files wherever the host happens to run.
  if (!std::filesystem::path(cfg->baseDir).is_absolute()) return errs::New("baseDir not absolute");
  if (platform::TrimSpace(cfg->machId).empty()) return errs::New("machId empty");
  InstallLoadTimeWiring();  // done at load already; kept for hosts that link the packages statically

  // Two start-ups at once would mix their environments, stores and identities.
  std::lock_guard lock(StartUpMutex());

  // 2-4. environment, file log once per process, shared store
  const platform::AppEnv env{cfg->baseDir, cfg->appLogDir, cfg->productId, cfg->machPlat,
                             cfg->machId,  cfg->machLocale, cfg->appEnvType};
  if (auto err = SetUpEnvironmentAndStore(*cfg, env)) return err;

  // 5. snapshot
  WriteAppCfgSnapshot({cfg->machPlat, cfg->machId, cfg->machName, cfg->machLocale, cfg->machType, cfg->appBuildNum,
                       cfg->appVer});
  // The device the platform calls name as this one (the trusted-device list marks it).
  platform_session::SetDeviceSnapshot({cfg->machId, cfg->machName, cfg->machLocale, cfg->machPlat});

  // 6. identity
  platform::SetFixedClientHeaders(std::to_string(platform::ResolvePlatformID(cfg->machPlat)), cfg->machId,
                                  cfg->appVer, std::string(platform::kSdkVersion), cfg->machSysVer, cfg->machName,
                                  cfg->machModel, cfg->productId);

  // 7. resolvers
  platform::SetClientLangResolver(&resolveClientLanguage);
  platform::SetClientSysNtfResolver(&ReadSysNtfOpenFromEnckv);

  // 8. language and the host's stored package
  SelectLanguage(*cfg);

  // 9. network
  platform::SetAppNetStatus(cfg->netStat);

  // 10. business-log meta
  DescribeProcess(*cfg);

  // 11.
  biz::ProcessInfo("", kModule,
                   "InitAppCfg ok baseDir=%s machPlat=%s netStat=%d coreVersion=%s sdkVersion=%s productId=%s "
                   "appVer=%s",
                   cfg->baseDir, cfg->machPlat, cfg->netStat, kBuildIdentifier, GetFullSdkVersion(), kProductCodeName,
                   cfg->appVer);

  // 12-14. background activities: started, never waited for
  neighbours::startLogShipping(cfg->productId, cfg->appVer);
  neighbours::schedulePushRegister("InitAppCfg");
  ScheduleFirstVersionCheck();
  return nullptr;
}

}  // namespace pc::api_impl::startup
