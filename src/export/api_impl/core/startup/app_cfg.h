// The host's process configuration as it arrives in InitAppCfg.
#pragma once

#include <cstdint>
#include <string>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::startup {

// Carries the host's settings into InitAppCfg, which refuses a blank or relative baseDir and a
// blank machId. Other members may stay at their empty or zero defaults there.
struct AppCfg {
  std::string baseDir;
  int32_t appEnvType = 0;
  std::string appVer;
  std::string appBuildNum;
  int32_t appBuildType = 0;
  std::string appChannel;
  std::string appLogDir;
  std::string machPlat;
  std::string machId;
  std::string machName;
  std::string machModel;
  std::string machSysVer;
  std::string machArch;
  std::string machType;
  // Chosen as the language only while no stored language exists.
  std::string machLocale;
  float machTimeZone = 0;
  int32_t netStat = 0;
  std::string productId;
  int32_t logLevel = 0;
  // The JSON mapping goes by this list, so a new member needs its own entry here as well.
  PC_JSONX_FIELDS(AppCfg, PC_JX(baseDir), PC_JX(appEnvType), PC_JX(appVer), PC_JX(appBuildNum), PC_JX(appBuildType),
                  PC_JX(appChannel), PC_JX(appLogDir), PC_JX(machPlat), PC_JX(machId), PC_JX(machName),
                  PC_JX(machModel), PC_JX(machSysVer), PC_JX(machArch), PC_JX(machType), PC_JX(machLocale),
                  PC_JX(machTimeZone), PC_JX(netStat), PC_JX(productId), PC_JX(logLevel))
};

}  // namespace pc::api_impl::startup
