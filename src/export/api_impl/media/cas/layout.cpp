/*
 * Computes where media files lie: the store of finished objects, the staging area for unfinished
 * ones, and temporary folder archives. An object id is hashed to a key, and the path builders join
 * that key to a root derived from mediaDataRoot. The roots report failure as an error, while the
 * builders above them answer an empty path for a bad id, a bad extension or a missing root, so
 * callers must test for it. Apart from the private fallback directory and the archive's temporary
 * root, nothing is created here. The replaceable directory and random sources share one mutex.
 */
#include "export/api_impl/media/cas/layout.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "compat/errcode/errcode.h"
#include "compat/fs/file_modes.h"
#include "compat/fs/file_copy.h"
#include "compat/platform/env.h"
#include "export/api_impl/media/temp/media_temp.h"
#include "pkg/msgcrypt/key_material.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"

namespace pc::api_impl::media_cas {
namespace {

constexpr std::string_view kFallbackDataDir = "ParlovaCore-media";
constexpr std::string_view kCASDir = "media_cas";
constexpr std::string_view kStagingDir = "media_staging";
constexpr std::string_view kFolderSuffix = "_folder";
constexpr std::string_view kZipSuffix = "_folder.zip";
// Written as hex, this gives staging ids of 32 digits.
constexpr size_t kStagingRandomBytes = 16;

struct LayoutHooks {
  std::mutex mu;
  std::function<std::string()> sharedDir;
  std::function<bool(unsigned char*, size_t)> random;
};
LayoutHooks& layoutHooks() {
  static LayoutHooks hooks;
  return hooks;
}

std::string sharedAppDir() {
  std::function<std::string()> source;
  {
    std::lock_guard lock(layoutHooks().mu);
    // The source is copied under the lock and called outside it, so it may take its time or
    // replace itself without deadlock.
    source = layoutHooks().sharedDir;
  }
  return text::Trimmed(source ? source() : platform::GetAppSharedDir());
}

bool readRandom(unsigned char* out, size_t n) {
  std::function<bool(unsigned char*, size_t)> source;
  {
    std::lock_guard lock(layoutHooks().mu);
    source = layoutHooks().random;
  }
  if (source) return source(out, n);
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop goes on behind those already
  // written. A false answer makes newMediaStagingId use its counter.
  while (got < n) {
    const ssize_t r = ::getrandom(out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

std::string lowerHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type is needed: a negative char would give a negative index into kHex.
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

std::string orEmpty(const std::expected<std::string, errs::Error>& root) { return root ? *root : std::string(); }

// An extension names no directory: it is glued to K inside the store's subdirectory.
bool extensionStaysInPlace(std::string_view ext) {
  // A slash would lead into another directory, and a zero byte would cut the path short when it is
  // passed to a system call.
  return ext.find('/') == std::string_view::npos && ext.find('\0') == std::string_view::npos;
}

}  // namespace

// The SHA-256 digest has 32 bytes, so the key has 64 hex digits and fits any path whatever the id
// contains. Ids that differ in surrounding space alone share a key.
std::string mediaCASPathKey(std::string_view objectId) {
  const std::string_view id = text::TrimSpace(objectId);
  if (id.empty()) return {};
  return lowerHex(msgcrypt::Sha256(id));
}

std::expected<std::string, errs::Error> mediaDataRoot() {
  const std::string shared = sharedAppDir();
  if (!shared.empty()) return platform::JoinPath(shared, "");
  const std::string fallback = platform::JoinPath(media_temp::systemTempDir(), kFallbackDataDir);
  // The system's temporary directory is shared with other users, so the fallback is used only when
  // ensurePrivateDir accepts it. Otherwise there is no root and the paths built on it come out
  // empty.
  if (auto err = media_temp::ensurePrivateDir(fallback)) {
    vylog::Warn(nullptr, "media store root refused", err, {"path", fallback});
    return std::unexpected(errcode::New(errcode::kMediaCas));
  }
  return fallback;
}

std::expected<std::string, errs::Error> mediaCASRoot() {
  auto root = mediaDataRoot();
  if (!root) return root;
  return platform::JoinPath(*root, kCASDir);
}

std::expected<std::string, errs::Error> mediaStagingRoot() {
  auto root = mediaDataRoot();
  if (!root) return root;
  return platform::JoinPath(*root, kStagingDir);
}

// Both "jpg" and ".jpg" give ".jpg", and a blank extension stays empty, so the result can be
// appended to a name directly.
std::string normalizeExtension(std::string_view ext) {
  const std::string_view e = text::TrimSpace(ext);
  if (e.empty()) return {};
  if (e.front() == '.') return std::string(e);
  return "." + std::string(e);
}

std::string extensionOfPath(std::string_view path) {
  // Cutting the path down to its last part first keeps a dot in a directory name out: "a.b/c" has
  // no extension. "x.tar.gz" gives ".gz", and ".name" is taken whole.
  const std::string last = std::filesystem::path(std::string(path)).filename().string();
  const size_t dot = last.rfind('.');
  return dot == std::string::npos ? std::string() : last.substr(dot);
}

std::string mediaCASBlobPath(std::string_view objectId, std::string_view ext) {
  const std::string key = mediaCASPathKey(objectId);
  const std::string e = normalizeExtension(ext);
  if (key.empty() || !extensionStaysInPlace(e)) return {};
  const std::string root = orEmpty(mediaCASRoot());
  if (root.empty()) return {};
  // The first two hex digits name a subdirectory, which spreads the objects over at most 256 of
  // them. A key starting "3f" with ".png" lies at "3f/3f….png" under the root.
  return platform::JoinPath(platform::JoinPath(root, key.substr(0, 2)), key + e);
}

std::string mediaCASFolderPath(std::string_view objectId) {
  const std::string key = mediaCASPathKey(objectId);
  if (key.empty()) return {};
  const std::string root = orEmpty(mediaCASRoot());
  if (root.empty()) return {};
  return platform::JoinPath(platform::JoinPath(root, key.substr(0, 2)), key + std::string(kFolderSuffix));
}

std::string mediaStagingFile(std::string_view stagingId, std::string_view ext) {
  const std::string id = text::Trimmed(stagingId);
  const std::string e = normalizeExtension(ext);
  // A staging id goes into the path as it is, unlike an object id, which is hashed, so it has to
  // be a plain file name.
  if (!fs::isPlainFileName(id) || !extensionStaysInPlace(e)) return {};
  const std::string root = orEmpty(mediaStagingRoot());
  if (root.empty()) return {};
  return platform::JoinPath(root, id + e);
}

std::string mediaStagingFolder(std::string_view stagingId) {
  const std::string id = text::Trimmed(stagingId);
  if (!fs::isPlainFileName(id)) return {};
  const std::string root = orEmpty(mediaStagingRoot());
  if (root.empty()) return {};
  return platform::JoinPath(root, id + std::string(kFolderSuffix));
}

std::string mediaPartStagingDir(std::string_view objectId) {
  const std::string key = mediaCASPathKey(objectId);
  if (key.empty()) return {};
  const std::string root = orEmpty(mediaStagingRoot());
  if (root.empty()) return {};
  return platform::JoinPath(root, key);
}

std::string mediaPartStagingFile(std::string_view objectId, std::string_view partKey) {
  const std::string_view part = text::TrimSpace(partKey);
  const std::string base = std::filesystem::path(std::string(part)).filename().string();
  // The last component serves just to refuse keys that name no file, such as "a/". The file name
  // comes from the whole trimmed key, so "a/1" and "b/1" stay apart.
  if (base.empty() || base == "." || base == "/") return {};
  const std::string dir = mediaPartStagingDir(objectId);
  if (dir.empty()) return {};
  return platform::JoinPath(dir, lowerHex(msgcrypt::Sha256(part)));
}

void removeMediaPartStaging(std::string_view objectId) {
  const std::string dir = mediaPartStagingDir(objectId);
  // A blank id gives an empty path and stops here, so the removal below is not run for it.
  if (dir.empty()) return;
  (void)fs::ChmodTreeReadWrite(dir);
  std::error_code ec;
  // Permissions were opened first because entries cannot be deleted from a directory without write
  // access. The error code overload keeps a failed removal from throwing, and the failure is
  // ignored.
  std::filesystem::remove_all(dir, ec);
}

std::string newMediaStagingId() {
  unsigned char bytes[kStagingRandomBytes];
  if (readRandom(bytes, sizeof bytes)) {
    return lowerHex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  }
  static std::atomic<uint64_t> counter{0};
  // Without random bytes the process id separates running processes and the counter separates
  // calls within one: process 4321 gives "4321-1", then "4321-2".
  return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1) + 1);
}

std::expected<std::string, errs::Error> folderZipTempPath(std::string_view name) {
  auto root = media_temp::mediaTempRoot();
  if (!root) return root;
  (void)media_temp::makeDirs(*root);
  const std::string_view trimmed = text::TrimSpace(name);
  const std::string stem =
      trimmed.empty() ? "folder_" + std::to_string(::getpid()) : media_temp::tempNameForId(trimmed);
  return platform::JoinPath(*root, stem + std::string(kZipSuffix));
}

namespace testing_hooks {
// An empty function brings back the platform's directory, because sharedAppDir tests the source
// before calling it.
void SetSharedDirSource(std::function<std::string()> source) {
  std::lock_guard lock(layoutHooks().mu);
  layoutHooks().sharedDir = std::move(source);
}
void SetRandomSource(std::function<bool(unsigned char* out, size_t n)> source) {
  std::lock_guard lock(layoutHooks().mu);
  layoutHooks().random = std::move(source);
}
}  // namespace testing_hooks

}  // namespace pc::api_impl::media_cas
