// A temporary directory per test and request contexts carrying a bound space.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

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

inline std::filesystem::path FreshDir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("pc_db_test_" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(dir);
  return dir;
}

}  // namespace pc::db::testing
