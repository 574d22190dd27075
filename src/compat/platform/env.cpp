#include "compat/platform/env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>

#include "compat/fs/unique_fd.h"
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
  static EnvState& s = *new EnvState();  // never destroyed: read by tasks while the process exits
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

using Fd = ::pc::fs::UniqueFd;

struct Owner {
  std::string node;
  std::string account;
  bool operator==(const Owner&) const = default;
};

// The owner recorded in the directory `dirFd`, or none when it holds no marker. A marker holding
// only the node was written for the first owner of "<prefix>_<account>": `impliedAccount` is that
// account there, and empty elsewhere (such a marker then names nobody who may use the directory).
std::optional<Owner> ReadOwnerAt(int dirFd, std::string_view impliedAccount) {
  Fd fd(::openat(dirFd, std::string(kOwnerMarkerFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  char buf[4096];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  const std::string_view text(buf, static_cast<size_t>(n));
  const size_t eol = text.find('\n');
  Owner owner{std::string(TrimSpace(text.substr(0, eol))), std::string()};
  if (owner.node.empty()) return std::nullopt;
  owner.account = eol == std::string_view::npos || TrimSpace(text.substr(eol + 1)).empty()
                      ? std::string(impliedAccount)
                      : std::string(TrimSpace(text.substr(eol + 1)));
  return owner;
}

// Records `owner` unless a marker is already there. The marker appears complete or not at all
// (written aside, then hard-linked into place, which fails when another claim won).
bool WriteOwnerAt(int dirFd, const Owner& owner) {
  const std::string marker(kOwnerMarkerFile);
  const std::string tmp = marker + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(std::random_device{}());
  const std::string text = owner.node + "\n" + owner.account + "\n";
  bool written = false;
  {
    Fd fd(::openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  const bool linked = written && ::linkat(dirFd, tmp.c_str(), dirFd, marker.c_str(), 0) == 0;
  ::unlinkat(dirFd, tmp.c_str(), 0);
  return linked;
}

enum class Claim { kOurs, kOthers, kFailed };

// Creates the directory (0700) when missing and makes sure it is `me`'s: a directory without a
// marker is claimed, one whose marker names another owner is not ours.
Claim ClaimDir(const std::string& dir, const Owner& me, std::string_view impliedAccount) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Claim::kFailed;
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) return errno == ENOTDIR ? Claim::kOthers : Claim::kFailed;
  auto owner = ReadOwnerAt(dirFd.get(), impliedAccount);
  if (!owner) {
    // Ours once our marker is in place; else whoever placed one first (another process) owns it.
    owner = WriteOwnerAt(dirFd.get(), me) ? std::optional<Owner>(me) : ReadOwnerAt(dirFd.get(), impliedAccount);
  }
  if (!owner) return Claim::kFailed;  // nowhere to record an owner: never hand out a directory unmarked
  if (*owner != me) return Claim::kOthers;
  ::fchmod(dirFd.get(), 0700);  // also closes one that an earlier version made 0755
  return Claim::kOurs;
}

// 64-bit FNV-1a of the node and the account, each preceded by its length, so that no other
// pair gives the same input.
uint64_t OwnerHash(std::string_view node, std::string_view account) {
  uint64_t h = 1469598103934665603ULL;
  auto mix = [&](std::string_view part) {
    const std::string len = std::to_string(part.size()) + ":";
    for (unsigned char c : len) h = (h ^ c) * 1099511628211ULL;
    for (unsigned char c : part) h = (h ^ c) * 1099511628211ULL;
  };
  mix(node);
  mix(account);
  return h;
}

// The name for an owner that is not the first of its account: the first owner's name followed by
// "~" and a value of node and account in hexadecimal (and "~<n>" from the second try on). Unlike
// "<node>_<account>" it cannot be read as another pair, and the owner marker settles a clash with
// an account whose own identifier happens to have this form.
std::string LaterOwnerDirName(std::string_view prefix, const Owner& owner, int attempt) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(OwnerHash(owner.node, owner.account)));
  std::string name = AccountDirName(prefix, owner.account) + "~" + hash;
  if (attempt > 1) name += "~" + std::to_string(attempt);
  return name;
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
  constexpr int kLaterNameAttempts = 16;
  std::string first = ResolveCoreDBPath(prefix, accountId);
  const Owner me{std::string(TrimSpace(nodeId)), std::string(TrimSpace(accountId))};
  if (first.empty() || me.node.empty()) return first;
  // The marker keeps one identifier per line; a node id is held to the rules of a name part.
  if (!IsSafeComponent(me.node) || me.node.find_first_of("\r\n") != std::string::npos ||
      me.account.find_first_of("\r\n") != std::string::npos) {
    return {};
  }

  std::lock_guard lock(ClaimMutex());
  std::error_code ec;
  fs::create_directories(GetAccountsRootDir(), ec);
  switch (ClaimDir(first, me, me.account)) {
    case Claim::kOurs:
      return first;
    case Claim::kFailed:
      return {};
    case Claim::kOthers:
      break;
  }
  for (int attempt = 1; attempt <= kLaterNameAttempts; ++attempt) {
    const std::string name = LaterOwnerDirName(prefix, me, attempt);
    if (!IsSafeComponent(name)) return {};
    const std::string dir = JoinPath(GetAccountsRootDir(), name);
    switch (ClaimDir(dir, me, "")) {
      case Claim::kOurs:
        return dir;
      case Claim::kFailed:
        return {};
      case Claim::kOthers:
        break;
    }
  }
  return {};
}

std::string AccountDatabaseDir(std::string_view accountDir) { return JoinPath(accountDir, "database"); }
std::string AccountLogsDir(std::string_view accountDir) { return JoinPath(accountDir, "logs"); }

}  // namespace pc::platform
