// The parts of the host's AppCfg that other areas read after start-up (device fields of platform
// requests, the push channel, the engine's platform name, the locale, the build number, the
// version for the app-version check). Written only by start-up; each read is one consistent copy.
#pragma once

#include <string>

namespace pc::api_impl::startup {

struct AppCfgSnapshot {
  std::string machPlat;
  std::string machId;
  std::string machName;
  std::string machLocale;
  std::string machType;
  std::string appBuildNum;
  std::string appVer;
};

// Empty fields before the first successful start-up.
AppCfgSnapshot ReadAppCfgSnapshot();
void WriteAppCfgSnapshot(AppCfgSnapshot snapshot);

// The trimmed build number of the snapshot.
std::string getProcessAppBuildNum();

}  // namespace pc::api_impl::startup
