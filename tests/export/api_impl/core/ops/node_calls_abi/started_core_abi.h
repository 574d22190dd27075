// A library loaded by the test with its configuration made and one core started (InitAppCfg and
// InitSdk in a fresh base directory), no account signed in.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "hostsim.h"

namespace pc::hostsim {

class StartedCoreAbi : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::temp_directory_path() / ("pc-started-core-abi-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_);
    const std::string cfg =
        nlohmann::json{{"baseDir", base_.string()}, {"machId", "dev-1"}, {"appEnvType", 3},
                       {"appVer", "1.2.3"},         {"machPlat", "macOS"}, {"machLocale", "en_US"},
                       {"productId", "prd"},        {"netStat", 1},        {"appBuildNum", "518"}}
            .dump();
    ASSERT_EQ(lib_.CallText("InitAppCfg", cfg.c_str(), "t-init"), "");
    const auto sdk = nlohmann::json::parse(lib_.CallText("InitSdk", R"({"loadType":0})", "t"));
    ASSERT_TRUE(sdk.value("ok", false)) << sdk.dump();
    corePtr_ = sdk.value("corePtr", std::string());
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  // The single answer of an asynchronous call.
  Envelope Async(const char* fn, const char* params) {
    const std::string ctx = Context(corePtr_, std::string("t-") + fn);
    return lib_.CallAsync(fn, params, ctx.c_str()).only();
  }

  Library lib_;
  std::filesystem::path base_;
  std::string corePtr_;
};

}  // namespace pc::hostsim
