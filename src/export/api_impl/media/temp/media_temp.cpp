/*
 * Works out where temporary media goes and what it is called there, and creates or checks
 * directories with plain POSIX calls. The root comes from the shared application directory when
 * one is set; only without it is a holder in the system's temporary directory created and vetted,
 * so the root can fail only on that path. The root is returned as a path and not created, so a
 * caller still has to run makeDirs on it. Stem building and the inside-root test work on text
 * alone.
 */
#include "export/api_impl/media/temp/media_temp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "compat/platform/env.h"
#include "export/api_impl/core/startup/ids.h"
#include "pkg/msgcrypt/key_material.h"
#include "tools/text/text.h"

namespace pc::api_impl::media_temp {
namespace {

constexpr std::string_view kTempDirName = "media_temp";
constexpr std::string_view kFallbackHolder = "ParlovaCore-media-temp";
constexpr size_t kMaxPlainIdLength = 64;
constexpr size_t kHashedNameDigits = 32;

bool isPlainIdByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string hexOf(std::string_view bytes, size_t digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // Two digits go in per byte, so an odd `digits` overshoots by one and the resize trims it; 32
    // digits use up 16 bytes of the digest.
    if (out.size() >= digits) break;
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  out.resize(std::min(out.size(), digits));
  return out;
}

}  // namespace

std::string systemTempDir() {
  const char* env = std::getenv("TMPDIR");
  if (env != nullptr && *env != '\0') return env;
  return "/tmp";
}

errs::Error ensurePrivateDir(const std::string& dir) {
  // An existing entry is no success yet: it goes on to the checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return errs::New("create " + dir + ": " + std::strerror(errno));
  }
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and the link test could never match.
  if (::lstat(dir.c_str(), &st) != 0) return errs::New("stat " + dir + ": " + std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return errs::New(dir + " is a link");
  if (!S_ISDIR(st.st_mode)) return errs::New(dir + " is not a directory");
  if (st.st_uid != ::geteuid()) return errs::New(dir + " belongs to another user");
  return nullptr;
}

std::expected<std::string, errs::Error> mediaTempRoot() {
  const std::string shared = text::Trimmed(platform::GetAppSharedDir());
  if (!shared.empty()) return platform::JoinPath(shared, kTempDirName);
  const std::string holder = platform::JoinPath(systemTempDir(), kFallbackHolder);
  if (auto err = ensurePrivateDir(holder)) return std::unexpected(std::move(err));
  return platform::JoinPath(holder, kTempDirName);
}

std::string tempNameForId(std::string_view id) {
  const std::string_view trimmed = text::TrimSpace(id);
  if (trimmed.empty()) return startup::newCompatMsgID();
  bool plain = trimmed.size() <= kMaxPlainIdLength;
  // Stops at the first byte that is not plain, so "a.b" is hashed.
  for (size_t i = 0; plain && i < trimmed.size(); ++i) plain = isPlainIdByte(trimmed[i]);
  if (plain) return std::string(trimmed);
  return hexOf(msgcrypt::Sha256(trimmed), kHashedNameDigits);
}

errs::Error makeDirs(const std::string& dir) {
  if (dir.empty()) return errs::New("empty directory path");
  std::filesystem::path partial;
  for (const auto& part : std::filesystem::path(dir).lexically_normal()) {
    partial /= part;
    // "/a/b/" yields "/", "a", "b" and an empty last part; the first and last name nothing to
    // create.
    if (part.empty() || part == "/") continue;
    if (::mkdir(partial.c_str(), 0755) == 0 || errno == EEXIST) continue;
    return errs::New(std::strerror(errno));
  }
  struct stat st {};
  // EEXIST above may also have meant a plain file, so the end result is checked; stat follows
  // links, so a link to a directory passes.
  if (::stat(dir.c_str(), &st) != 0) return errs::New(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return errs::New(std::strerror(ENOTDIR));
  return nullptr;
}

bool pathInsideRoot(std::string_view root, std::string_view path) {
  if (root.empty() || path.empty()) return false;
  const std::filesystem::path r = std::filesystem::path(root).lexically_normal();
  const std::filesystem::path p = std::filesystem::path(path).lexically_normal();
  // Compared part by part, not as text: "/a/bc" against root "/a/b" gives "../bc" and is refused.
  const std::filesystem::path rel = p.lexically_relative(r);
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

}  // namespace pc::api_impl::media_temp
