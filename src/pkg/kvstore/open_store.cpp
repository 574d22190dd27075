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
// Never destroyed: tasks still running while the process exits read it.
std::shared_ptr<Store>& currentStore() {
  static auto* slot = new std::shared_ptr<Store>();
  return *slot;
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

std::expected<Health, errs::Error> ReadHealth(Store& store) {
  auto value = store.Get(kHealthKey);
  if (!value) {
    if (!IsNotFound(value.error())) return std::unexpected(value.error());
    if (auto err = store.Put(kHealthKey, kHealthValue)) return std::unexpected(err);
    return Health::kSound;
  }
  return *value == kHealthValue ? Health::kSound : Health::kWrong;
}

errs::Error WrongHealth() { return errs::New("health entry holds a wrong value"); }

errs::Error OpenFailed(errs::Error cause) { return utils::WrapPrefix("open kvstore", std::move(cause)); }

// Opens the folder and checks it; only a sound store leaves here open. Corruption met by the
// health read is mended like corruption met by the open. Each remedy is used once, the milder
// first: a repair keeps what survives, a reset keeps nothing.
std::expected<std::shared_ptr<Store>, errs::Error> OpenSound(const fs::path& path) {
  bool repaired = false;
  bool reset = false;
  for (;;) {
    auto db = OpenLevelDB(path);
    if (!db) return std::unexpected(OpenFailed(db.error()));
    ::chmod(path.c_str(), 0700);

    auto store = std::make_shared<Store>(std::move(*db), path.string());
    auto health = ReadHealth(*store);
    if (health && *health == Health::kSound) return store;
    store->Close();

    const errs::Error failure = health ? WrongHealth() : health.error();
    const bool corrupt = !health && IsCorruption(failure);
    if (!health && !corrupt) return std::unexpected(failure);
    if (corrupt && !repaired && !reset) {
      repaired = true;
      if (leveldb::RepairDB(path.string(), StoreOptions()).ok()) continue;
    }
    if (reset) return std::unexpected(OpenFailed(utils::WrapPrefix("still unsound after reset", failure)));
    reset = true;
    if (auto err = RemoveFolder(path)) return std::unexpected(OpenFailed(err));
  }
}

}  // namespace

errs::Error CheckHealth(Store& store) {
  auto health = ReadHealth(store);
  if (!health) return health.error();
  return *health == Health::kSound ? nullptr : WrongHealth();
}

std::expected<std::shared_ptr<Store>, errs::Error> OpenSharedKvStore(std::string_view dir) {
  // Only ever an absolute folder: an empty or relative one would open (and on reset remove)
  // "kvst" in whatever the working directory happens to be.
  if (dir.empty() || !fs::path(dir).is_absolute()) {
    return std::unexpected(OpenFailed(errs::New("kv dir must be an absolute path", {"dir", dir})));
  }
  const fs::path path = (fs::path(dir) / std::string(kFolderName)).lexically_normal();
  if (auto err = MakePrivateDirs(path)) return std::unexpected(OpenFailed(err));
  return OpenSound(path);
}

void MakeCurrent(std::shared_ptr<Store> store) {
  const Store* next = store.get();
  std::shared_ptr<Store> old;
  {
    std::lock_guard lock(g_currentMu);
    old = std::exchange(currentStore(), std::move(store));
  }
  // Whoever still holds the replaced store must not keep writing where nobody reads.
  if (old && old.get() != next) old->Close();
}

errs::Error GenSharedKvStore(std::string_view dir) {
  auto store = OpenSharedKvStore(dir);
  if (!store) return store.error();
  MakeCurrent(std::move(*store));
  return nullptr;
}

std::shared_ptr<Store> Current() {
  std::lock_guard lock(g_currentMu);
  return currentStore();
}

void CloseCurrent() {
  std::shared_ptr<Store> old;
  {
    std::lock_guard lock(g_currentMu);
    old = std::exchange(currentStore(), nullptr);
  }
  if (old) old->Close();
}

}  // namespace pc::kvstore
