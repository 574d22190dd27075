// A temporary directory per test and request contexts carrying a bound space.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "pkg/ccontext/ccontext.h"
#include "pkg/db/database.h"

namespace pc::db::testing {

// A context bound to `space`, alive for the whole test run.
inline Ctx CtxBoundTo(const std::string& space) {
  static std::mutex mu;
  static std::map<std::string, ccontext::ContextPtr> contexts;
  std::lock_guard lock(mu);
  auto& ctx = contexts[space];
  if (!ctx) ctx = ccontext::WithBoundSpaceId(ccontext::Context::Background(), space);
  return ctx.get();
}
inline void InstallResolver() {
  SetBoundSpaceResolver([](Ctx ctx) { return ccontext::BoundSpaceId(ctx); });
}

// The test program's own folder under the temporary directory, removed when the program ends so
// that runs do not pile stores up on the machine.
inline const std::filesystem::path& ProgramTempRoot() {
  static const struct Root {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("pc_db_test_" + std::to_string(::getpid()));
    ~Root() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } root;
  return root.path;
}

inline std::filesystem::path FreshDir(const std::string& name) {
  auto dir = ProgramTempRoot() / name;
  std::filesystem::remove_all(dir);
  return dir;
}

}  // namespace pc::db::testing
