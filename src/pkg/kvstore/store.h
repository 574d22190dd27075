// The process-wide shared key-value store: one LevelDB folder "kvst" under a directory, opened
// once per process, checked for soundness with a health entry and reset when it is not sound.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace leveldb {
class DB;
}

namespace pc::kvstore {

inline constexpr std::string_view kFolderName = "kvst";
inline constexpr std::string_view kHealthKey = "kv_health_key";
inline constexpr std::string_view kHealthValue = "kv_health_value";

// The not-found error of the store: a missing key, or a key whose value is empty.
const errs::Error& ErrNotFound();
bool IsNotFound(const errs::Error& err);

class Store {
 public:
  Store(std::unique_ptr<leveldb::DB> db, std::string path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The value; ErrNotFound() when missing or empty; "kvstore not initialized" once closed.
  std::expected<std::string, errs::Error> Get(std::string_view key) const;
  // An absent value deletes the key; an empty one is stored (and then reads as not found).
  errs::Error Put(std::string_view key, std::optional<std::string_view> value);
  // Deleting a missing key succeeds.
  errs::Error Delete(std::string_view key);

  const std::string& path() const { return path_; }
  bool IsOpen() const;
  // Releases the folder (and its LOCK); later calls report "kvstore not initialized".
  void Close();

 private:
  mutable std::shared_mutex mu_;  // guards the handle's lifetime, not LevelDB's own work
  std::unique_ptr<leveldb::DB> db_;
  std::string path_;
};

// The same operations on a store that may be absent ("kvstore not initialized").
std::expected<std::string, errs::Error> Get(const std::shared_ptr<Store>& store, std::string_view key);
errs::Error Put(const std::shared_ptr<Store>& store, std::string_view key, std::optional<std::string_view> value);
errs::Error Delete(const std::shared_ptr<Store>& store, std::string_view key);

// Opens `<dir>/kvst` (created when missing) and checks its health entry; corruption met by the
// open or by the check is repaired, and a store that cannot be repaired or holds a wrong health
// value is emptied. Only a sound store is returned, and it is not made current. `dir` must be an
// absolute path. Open failures read "open kvstore: <cause>".
std::expected<std::shared_ptr<Store>, errs::Error> OpenSharedKvStore(std::string_view dir);
// Makes `store` current, closing the store it replaces.
void MakeCurrent(std::shared_ptr<Store> store);
// OpenSharedKvStore, then MakeCurrent on success; a failure leaves the current store as it was.
errs::Error GenSharedKvStore(std::string_view dir);
// Reads the health entry again (writing it when missing): no error when the store is sound.
errs::Error CheckHealth(Store& store);

// The current store, or null before a store was made current.
std::shared_ptr<Store> Current();
// Closes and forgets the current store (process end, tests).
void CloseCurrent();

}  // namespace pc::kvstore
