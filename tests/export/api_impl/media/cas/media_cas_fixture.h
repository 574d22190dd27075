// A media store over a temporary directory: its own shared app directory, key-value store and
// temporary directory, so each test starts from an empty store.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "compat/errcode/errcode.h"
#include "compat/kv/kv.h"
#include "export/api_impl/media/cas/layout.h"
#include "export/api_impl/media/cas/store.h"
#include "export/api_impl/media/cas_import/import_local.h"
#include "export/api_impl/media/cas_inflight/inflight.h"
#include "pkg/i18n/i18n.h"
#include "pkg/kvstore/store.h"

namespace pc::api_impl::media_cas_tests {

namespace sfs = std::filesystem;

// Turns errors into plain numbers that tests can compare: 0 for no error, -1 for an error without
// a compat code, otherwise the code itself. The fixture below gives each test its own store by
// redirecting the shared directory, TMPDIR and the key-value store into one temporary folder.
// TearDown has to undo all of this, because hooks and environment variables outlive the test
// object.
inline int32_t CasCodeOf(const errs::Error& err) {
  errcode::CompatErrorPtr ce;
  return errcode::AsCompatError(err, &ce) ? ce->Code : (err ? -1 : 0);
}
template <class T>
int32_t CasCodeOf(const std::expected<T, errs::Error>& r) {
  return r ? 0 : CasCodeOf(r.error());
}

// The value, or "" with a test failure naming the error.
inline std::string CasValue(const std::expected<std::string, errs::Error>& r) {
  if (r) return *r;
  ADD_FAILURE() << "unexpected error: " << errs::Text(r.error());
  return {};
}

// lstat reports a link's own mode and not its target's. A missing file gives 0, so it cannot pass
// a check for 0444.
inline mode_t CasModeOf(const sfs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class MediaStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetCurrentLanguage("en-US");
    char tmpl[] = "/tmp/pc-media-cas-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    shared_ = dir_ / "shared";
    sfs::create_directories(shared_);
    sfs::create_directories(dir_ / "tmp");
    // The old value is saved before it is overwritten, and the flag keeps a variable that was
    // unset apart from one that was set but empty.
    if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old, hadTmp_ = true;
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
    kv::SetEnvTypeSource([] { return 3; });
    ASSERT_EQ(kvstore::GenSharedKvStore((dir_ / "_kvst_").string()), nullptr);
    // The lambda reads the member at each call, so a test can change the shared directory midway
    // simply by assigning sharedSource_.
    media_cas::testing_hooks::SetSharedDirSource([this] { return sharedSource_; });
    sharedSource_ = shared_.string();
  }
  void TearDown() override {
    // This hook captures the fixture and others capture locals of a test, so they are cleared
    // before those objects are gone.
    media_cas::testing_hooks::SetSharedDirSource(nullptr);
    media_cas::testing_hooks::SetRandomSource(nullptr);
    media_cas::testing_hooks::SetRename(nullptr);
    media_cas_import::testing_hooks::SetBeforeStagingCopy(nullptr);
    media_cas_inflight::testing_hooks::SetBeforeWait(nullptr);
    // The key-value files lie inside dir_, so the store is closed before the folder is deleted.
    kvstore::CloseCurrent();
    kv::SetEnvTypeSource(nullptr);
    if (hadTmp_) ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    else ::unsetenv("TMPDIR");
    std::error_code ec;
    // The store leaves its contents read-only, and a directory without write permission would keep
    // its entries from being deleted. Links are skipped because chmod follows them and would
    // change the target.
    for (const auto& e : sfs::recursive_directory_iterator(dir_, ec)) {
      if (!e.is_symlink()) ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    }
    sfs::remove_all(dir_, ec);
  }

  // Creates missing parent folders, and the temporary stream closes with its statement, so the
  // file is complete on return.
  sfs::path Put(const std::string& rel, const std::string& bytes) const {
    const sfs::path p = dir_ / rel;
    sfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string Read(const sfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Holds while the shared directory is in use; once a test blanks sharedSource_, the store works
  // under TMPDIR instead.
  sfs::path CasRoot() const { return shared_ / "media_cas"; }
  sfs::path StagingRoot() const { return shared_ / "media_staging"; }

  sfs::path dir_;
  sfs::path shared_;
  std::string sharedSource_;
  std::string oldTmp_;
  bool hadTmp_ = false;
};

}  // namespace pc::api_impl::media_cas_tests
