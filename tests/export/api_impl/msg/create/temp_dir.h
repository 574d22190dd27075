// A fresh directory per test, used as TMPDIR so the media temporary root falls back into it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pkg/i18n/i18n.h"

namespace pc::api_impl::msg_create_test {

// Gives each test a directory of its own and makes it TMPDIR, then restores the variable and
// removes the directory. A derived SetUp must call this one before code that looks for the
// temporary root runs. TMPDIR belongs to the whole process, so tests on this fixture cannot share
// a process in parallel.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetCurrentLanguage("en-US");
    char tmpl[] = "/tmp/pc_msg_create_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The value is copied before setenv, which may invalidate the returned pointer. The flag tells
    // an empty TMPDIR from an unset one.
    if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old, hadTmp_ = true;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_) ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    else ::unsetenv("TMPDIR");
    // With an error code, failed clean-up steps are ignored instead of throwing.
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::all, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  // The media temporary root the code under test falls back to.
  std::filesystem::path TempRoot() const { return dir_ / "ParlovaCore-media-temp" / "media_temp"; }
  std::filesystem::path Write(const std::string& rel, const std::string& bytes) const {
    const auto p = dir_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // lstat looks at a link itself, not at its target.
  static mode_t ModeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  }

  std::filesystem::path dir_;
  std::string oldTmp_;
  bool hadTmp_ = false;
};

}  // namespace pc::api_impl::msg_create_test
