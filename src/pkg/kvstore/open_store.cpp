#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include <leveldb/db.h>
#include <leveldb/options.h>

#include "pkg/kvstore/private_env.h"
#include "pkg/kvstore/status_error.h"
#include "pkg/kvstore/store.h"
#include "tools/utils/prefix_error.h"

namespace pc::kvstore {

namespace {

namespace fs = std::filesystem;

std::mutex g_currentMu;
std::shared_ptr<Store> g_current;

void SetCurrent(std::shared_ptr<Store> store) {
  std::shared_ptr<Store> old;
  {
    std::lock_guard lock(g_currentMu);
    old = std::exchange(g_current, std::move(store));
  }
}

leveldb::Options StoreOptions() {
  leveldb::Options options;
  options.create_if_missing = true;
  options.env = PrivateEnv();
  return options;
}

// Creates the missing folders of `dir` (0700), leaving existing ones as they are.
errs::Error MakePrivateDirs(const fs::path& dir) {
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
      return errs::New(at.string() + ": " + std::strerror(errno));
    }
  }
  return nullptr;
}

errs::Error RemoveFolder(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return utils::WrapPrefix("remove kv path", errs::New(path.string() + ": " + ec.message()));
  return nullptr;
}

std::expected<std::unique_ptr<leveldb::DB>, errs::Error> OpenOnce(const fs::path& path, leveldb::Status* status) {
  leveldb::DB* raw = nullptr;
  *status = leveldb::DB::Open(StoreOptions(), path.string(), &raw);
  if (!status->ok()) return std::unexpected(StatusError(*status));
  return std::unique_ptr<leveldb::DB>(raw);
}

// Opens the folder; corruption is repaired, and a folder that cannot be repaired is discarded
// and created afresh. Any other failure (a held LOCK above all) is returned as it is, with
// the folder untouched.
std::expected<std::unique_ptr<leveldb::DB>, errs::Error> OpenLevelDB(const fs::path& path) {
  leveldb::Status s;
  auto db = OpenOnce(path, &s);
  if (db || !s.IsCorruption()) return db;

  if (leveldb::RepairDB(path.string(), StoreOptions()).ok()) {
    db = OpenOnce(path, &s);
    if (db) return db;
  }
  if (auto err = RemoveFolder(path)) return std::unexpected(err);
  return OpenOnce(path, &s);
}

enum class Health { kSound, kWrong };

std::expected<Health, errs::Error> CheckHealth(Store& store) {
  auto value = store.Get(kHealthKey);
  if (!value) {
    if (!IsNotFound(value.error())) return std::unexpected(value.error());
    if (auto err = store.Put(kHealthKey, kHealthValue)) return std::unexpected(err);
    return Health::kSound;
  }
  return *value == kHealthValue ? Health::kSound : Health::kWrong;
}

errs::Error OpenFailed(errs::Error cause) { return utils::WrapPrefix("open kvstore", std::move(cause)); }

}  // namespace

errs::Error GenSharedKvStore(std::string_view dir) {
  // Only ever an absolute folder: an empty or relative one would open (and on reset remove)
  // "kvst" in whatever the working directory happens to be.
  if (dir.empty() || !fs::path(dir).is_absolute()) {
    return OpenFailed(errs::New("kv dir must be an absolute path", {"dir", dir}));
  }
  const fs::path path = (fs::path(dir) / std::string(kFolderName)).lexically_normal();
  if (auto err = MakePrivateDirs(path)) return OpenFailed(err);

  // A store whose health entry is wrong is discarded once; a second wrong entry ends the open.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto db = OpenLevelDB(path);
    if (!db) return OpenFailed(db.error());
    ::chmod(path.c_str(), 0700);

    auto store = std::make_shared<Store>(std::move(*db), path.string());
    SetCurrent(store);
    auto health = CheckHealth(*store);
    if (!health) return health.error();
    if (*health == Health::kSound) return nullptr;

    store->Close();
    SetCurrent(nullptr);
    if (auto err = RemoveFolder(path)) return OpenFailed(err);
  }
  return OpenFailed(errs::New("health entry still wrong after reset"));
}

std::shared_ptr<Store> Current() {
  std::lock_guard lock(g_currentMu);
  return g_current;
}

void CloseCurrent() {
  std::shared_ptr<Store> old;
  {
    std::lock_guard lock(g_currentMu);
    old = std::exchange(g_current, nullptr);
  }
  if (old) old->Close();
}

}  // namespace pc::kvstore
