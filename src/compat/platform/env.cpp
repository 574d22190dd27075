#include "compat/platform/env.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <shared_mutex>

#include "compat/platform/strings.h"

namespace pc::platform {
namespace {

namespace fs = std::filesystem;

struct EnvState {
  std::shared_mutex mu;
  AppEnv env;
  bool initialized = false;
};

EnvState& EnvStateOf() {
  static EnvState s;
  return s;
}

template <class Fn>
auto WithEnv(Fn&& fn) {
  auto& s = EnvStateOf();
  std::shared_lock lock(s.mu);
  return fn(s);
}

// A directory name made of outside identifiers must stay one path component.
bool IsSafeComponent(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::mutex& ClaimMutex() {
  static std::mutex mu;
  return mu;
}

std::string ReadOwner(const std::string& dir) {
  std::ifstream in(JoinPath(dir, kOwnerMarkerFile), std::ios::binary);
  if (!in) return {};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return std::string(TrimSpace(text));
}

// Records `node` as the owner unless a marker is already there. The marker appears complete or not
// at all (written aside, then hard-linked into place, which fails when another claim won).
bool ClaimOwner(const std::string& dir, std::string_view node) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::string marker = JoinPath(dir, kOwnerMarkerFile);
  std::string tmp = marker + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(std::random_device{}());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << node << '\n';
    out.flush();
    if (!out) {
      ::unlink(tmp.c_str());
      return false;
    }
  }
  int rc = ::link(tmp.c_str(), marker.c_str());
  ::unlink(tmp.c_str());
  return rc == 0;
}

}  // namespace

std::string JoinPath(std::string_view base, std::string_view name) {
  if (base.empty()) return {};
  std::string out = (fs::path(base) / fs::path(name)).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

errs::Error InitAppEnv(const AppEnv* env) {
  if (!env || TrimSpace(env->baseDir).empty()) return errs::New("baseDir empty");
  {
    auto& s = EnvStateOf();
    std::unique_lock lock(s.mu);
    s.env = *env;
    s.initialized = true;
  }
  std::error_code ec;
  fs::create_directories(env->baseDir, ec);
  return nullptr;
}

bool IsAppEnvInitialized() {
  return WithEnv([](EnvState& s) { return s.initialized; });
}

bool IsMobileOS() { return false; }

std::string GetBaseDir() { return WithEnv([](EnvState& s) { return s.env.baseDir; }); }
std::string GetAppLogDir() { return WithEnv([](EnvState& s) { return s.env.appLogDir; }); }
std::string GetProductId() { return WithEnv([](EnvState& s) { return s.env.productId; }); }
std::string GetMachPlat() { return WithEnv([](EnvState& s) { return s.env.machPlat; }); }
std::string GetMachId() { return WithEnv([](EnvState& s) { return s.env.machId; }); }
std::string GetMachLocale() { return WithEnv([](EnvState& s) { return s.env.machLocale; }); }

int32_t GetAppEnvType() {
  return WithEnv([](EnvState& s) { return s.initialized ? s.env.appEnvType : kEnvDev; });
}

std::string_view EnvName(int32_t type) {
  if (type == kEnvPre) return "pre";
  if (type == kEnvDev) return "dev";
  return "prod";
}

namespace {

std::string SharedRootDirOf(const AppEnv& env) { return JoinPath(env.baseDir, EnvName(env.appEnvType)); }

}  // namespace

std::string AppSharedDirOf(const AppEnv& env) { return JoinPath(SharedRootDirOf(env), "app_shared"); }
std::string SharedKvStoreDirOf(const AppEnv& env) { return JoinPath(AppSharedDirOf(env), "_kvst_"); }

std::string GetSharedRootDir() {
  return WithEnv([](EnvState& s) {
    if (!s.initialized) return std::string();
    return SharedRootDirOf(s.env);
  });
}

std::string GetAppSharedDir() { return JoinPath(GetSharedRootDir(), "app_shared"); }
std::string GetProcessLogDir() { return JoinPath(GetAppSharedDir(), "logs"); }
std::string GetSharedKvStoreDir() { return JoinPath(GetAppSharedDir(), "_kvst_"); }
std::string GetEmojiDir() { return JoinPath(JoinPath(GetAppSharedDir(), "_dont_del_res_"), "emoji"); }
std::string GetAccountsRootDir() { return JoinPath(GetSharedRootDir(), "accounts"); }

std::string AccountDirName(std::string_view prefix, std::string_view accountId) {
  prefix = TrimSpace(prefix);
  accountId = TrimSpace(accountId);
  if (prefix.empty() || accountId.empty()) return {};
  std::string name(prefix);
  name += '_';
  name += accountId;
  return name;
}

std::string ResolveCoreDBPath(std::string_view prefix, std::string_view accountId) {
  std::string name = AccountDirName(prefix, accountId);
  if (!IsSafeComponent(name)) return {};
  return JoinPath(GetAccountsRootDir(), name);
}

std::string ResolveCoreDBPathForNode(std::string_view prefix, std::string_view nodeId, std::string_view accountId) {
  std::string first = ResolveCoreDBPath(prefix, accountId);
  std::string_view node = TrimSpace(nodeId);
  if (first.empty() || node.empty()) return first;
  std::string second = AccountDirName(prefix, std::string(node) + "_" + std::string(TrimSpace(accountId)));
  if (!IsSafeComponent(second)) return {};

  std::lock_guard lock(ClaimMutex());
  std::string owner = ReadOwner(first);
  if (owner.empty()) {
    if (ClaimOwner(first, node)) return first;
    owner = ReadOwner(first);
    // Nowhere to record an owner (read-only disk): keep the directory every earlier version used.
    if (owner.empty()) return first;
  }
  if (owner == node) return first;
  return JoinPath(GetAccountsRootDir(), second);
}

std::string AccountDatabaseDir(std::string_view accountDir) { return JoinPath(accountDir, "database"); }
std::string AccountLogsDir(std::string_view accountDir) { return JoinPath(accountDir, "logs"); }

}  // namespace pc::platform
