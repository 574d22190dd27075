// A temporary directory per test and contexts carrying a bound space.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "pkg/db/database.h"

namespace pc::db::testing {

// Opaque context handles: the resolver maps each to the space it is bound to.
inline std::map<const void*, std::string>& BoundSpaces() {
  static std::map<const void*, std::string> m;
  return m;
}
inline Ctx CtxBoundTo(const std::string& space) {
  static std::map<std::string, int> tags;
  auto* tag = &tags[space];
  BoundSpaces()[tag] = space;
  return reinterpret_cast<Ctx>(tag);
}
inline void InstallResolver() {
  SetBoundSpaceResolver([](Ctx ctx) {
    auto it = BoundSpaces().find(ctx);
    return it == BoundSpaces().end() ? std::string() : it->second;
  });
}

inline std::filesystem::path FreshDir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("pc_db_test_" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(dir);
  return dir;
}

}  // namespace pc::db::testing
