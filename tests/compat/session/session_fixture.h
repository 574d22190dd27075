// A shared store and a credential key in a fresh temporary base directory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "compat/kv/kv.h"
#include "compat/secure/credential_key.h"
#include "pkg/kvstore/store.h"

namespace pc::session::testing {

namespace fs = std::filesystem;

// Opens the store of environment type 2 under `base` as start-up would.
inline void OpenEnvironment(const fs::path& base) {
  kv::SetEnvTypeSource([] { return 2; });
  const fs::path appShared = base / "prod" / "app_shared";
  ASSERT_EQ(kvstore::GenSharedKvStore((appShared / "_kvst_").string()), nullptr);
  secure::SetKeyProvider(std::make_shared<secure::FileCredentialKeyProvider>(appShared.string(), "prod"));
}

inline void CloseEnvironment() {
  kvstore::CloseCurrent();
  secure::SetKeyProvider(nullptr);
  kv::SetEnvTypeSource(nullptr);
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pc-session-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    OpenEnvironment(base_);
  }
  void TearDown() override {
    CloseEnvironment();
    fs::remove_all(base_);
  }
  fs::path KvFolder() const { return base_ / "prod" / "app_shared" / "_kvst_" / "kvst"; }

  fs::path base_;
};

}  // namespace pc::session::testing
