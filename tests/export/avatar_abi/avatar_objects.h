// Objects of the development node's store as the tests of the avatar and local object calls seed
// them: plain bytes whose head is encrypted as an upload would, under the provider and object key
// the client will decrypt with.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/pki/appcfg/appcfg.h"
#include "pkg/filecrypt/filecrypt.h"
#include "pkg/msgcrypt/key_material.h"
#include "pkg/utils/ids.h"
#include "tools/devnode/object_store.h"
#include "vycrypto/aescbc/aescbc.h"

namespace pc::avatar_abi {

inline constexpr const char* kProvider = devnode::ObjectStore::kProviderId;

// Bytes after a fixed head that differ from one position to the next.
inline std::string ObjectBytes(std::string head, size_t n, int seed) {
  uint32_t x = 2654435761u * static_cast<uint32_t>(seed + 1);
  while (head.size() < n) {
    x = x * 1664525u + 1013904223u;
    head.push_back(static_cast<char>(x >> 24));
  }
  return head;
}
inline std::string Jpeg(size_t n, int seed = 1) { return ObjectBytes("\xFF\xD8\xFF\xE0", n, seed); }
inline std::string Png(size_t n, int seed = 2) { return ObjectBytes("\x89PNG\r\n\x1a\n", n, seed); }
inline std::string Gif(size_t n, int seed = 3) { return ObjectBytes("GIF89a", n, seed); }

// The object "<id>" with one part "<id>/0" holding `plain` encrypted under (kProvider, encryptKey);
// the part's key is the default. Returns the part's key.
inline std::string SeedObject(devnode::ObjectStore& store, const std::string& id, const std::string& plain,
                              std::string encryptKey = {}) {
  const std::string key = id + "/0";
  if (encryptKey.empty()) encryptKey = key;
  auto wire = filecrypt::EncryptPartPrefix(plain, kProvider, encryptKey);
  EXPECT_TRUE(wire.has_value());
  store.SeedObject(id, static_cast<int64_t>(plain.size()),
                   {{0, static_cast<int64_t>(plain.size()), wire ? *wire : std::string()}});
  return key;
}
// The same object stored as it is, without any encryption.
inline std::string SeedPlainWire(devnode::ObjectStore& store, const std::string& id, const std::string& wire) {
  store.SeedObject(id, static_cast<int64_t>(wire.size()), {{0, static_cast<int64_t>(wire.size()), wire}});
  return id + "/0";
}

// What an upload of an empty file would store: one block of padding under the key the upload of
// (kProvider, key) derives.
inline std::string EmptyPlainWire(const std::string& key) {
  const std::string input = config::FileSecret() + "|" + kProvider + "|" + key;
  auto wire = aescbc::Encrypt("", msgcrypt::Sha256(input), msgcrypt::Md5(input));
  EXPECT_TRUE(wire.has_value());
  return wire ? *wire : std::string();
}

// GETs of the object's parts the node has answered so far.
inline size_t ObjectGets(const devnode::ObjectStore& store, const std::string& id) {
  size_t n = 0;
  for (const auto& e : store.Journal()) n += e.method == "GET" && e.objectId == id;
  return n;
}

// The node journals a GET once its body has gone out, so a client can hold the whole object before
// the entry exists: waits (bounded) until at least `n` GETs of the object are journaled, then answers
// how many there are.
inline size_t WaitObjectGets(const devnode::ObjectStore& store, const std::string& id, size_t n) {
  for (;;) {
    const size_t entries = store.Journal().size();
    if (const size_t gets = ObjectGets(store, id); gets >= n) return gets;
    if (!store.WaitJournal(entries + 1)) return ObjectGets(store, id);
  }
}

// Where an avatar of (provider, key) lives under a base directory of the development environment.
inline std::filesystem::path AvatarDir(const std::filesystem::path& base) {
  return base / "dev" / "app_shared" / "avatar_res";
}
inline std::filesystem::path AvatarPath(const std::filesystem::path& base, const std::string& provider,
                                        const std::string& key) {
  return AvatarDir(base) / utils::Md5(provider + "\x1f" + key);
}

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Entries of a directory whose name ends in ".tmp" (none when the directory is missing).
inline std::vector<std::string> TempFilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".tmp") || name.find(".dec-") != std::string::npos) out.push_back(name);
  }
  return out;
}

inline unsigned ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 0777) : 0u;
}

}  // namespace pc::avatar_abi
