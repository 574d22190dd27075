// A configured process for start-up tests: one base directory per test binary, a memory hook on
// the process logger, and the life-cycle neighbours replaced by recorders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "export/api_impl/core/startup/app_cfg.h"
#include "export/api_impl/core/startup/init_app_cfg.h"
#include "vylog/memory_hook.h"

namespace pc::api_impl::startup::testing {

// Removes the directories of this process's tests when it ends.
struct TempDirs {
  std::vector<std::filesystem::path> dirs;
  ~TempDirs() {
    std::error_code ignored;
    for (const auto& d : dirs) std::filesystem::remove_all(d, ignored);
  }
};

inline std::filesystem::path MakeTempDir(const std::string& tag) {
  static TempDirs made;
  static int counter = 0;
  auto dir = std::filesystem::temp_directory_path() /
             ("pc-startup-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  std::filesystem::create_directories(dir);
  made.dirs.push_back(dir);
  return dir;
}

inline AppCfg ValidCfg(const std::filesystem::path& base) {
  AppCfg cfg;
  cfg.baseDir = base.string();
  cfg.appEnvType = 3;
  cfg.appVer = "1.2.3";
  cfg.appBuildNum = " 77 ";
  cfg.machPlat = "macOS";
  cfg.machId = "dev-1";
  cfg.machName = "Desk";
  cfg.machModel = "Mac14,2";
  cfg.machSysVer = "14.1";
  cfg.machArch = "arm64";
  cfg.machType = "apns";
  cfg.machLocale = "zh_CN";
  cfg.netStat = 1;
  cfg.productId = "prd";
  return cfg;
}

}  // namespace pc::api_impl::startup::testing
