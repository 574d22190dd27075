/*
 * Wraps one LevelDB handle so that it can be closed while other threads still hold the store.
 * Operations take the lock shared and check the handle, so they run side by side; Close takes it
 * exclusively and therefore waits for them. The free functions add a null check in front of the
 * methods.
 */
#include "pkg/kvstore/store.h"

#include <mutex>

#include <leveldb/db.h>

#include "pkg/kvstore/status_error.h"

namespace pc::kvstore {

namespace {

errs::Error NotInitialized() { return errs::WithStack(errs::New("kvstore not initialized"), 1); }

leveldb::Slice ToSlice(std::string_view s) { return leveldb::Slice(s.data(), s.size()); }

}  // namespace

const errs::Error& ErrNotFound() {
  static const auto* e = new errs::Error(errs::New("leveldb: not found"));
  return *e;
}

bool IsNotFound(const errs::Error& err) { return errs::Is(err, ErrNotFound()); }

Store::Store(std::unique_ptr<leveldb::DB> db, std::string path) : db_(std::move(db)), path_(std::move(path)) {}

// Defined here because deleting the handle needs the full leveldb::DB type, which the header only
// declares.
Store::~Store() = default;

bool Store::IsOpen() const {
  std::shared_lock lock(mu_);
  return db_ != nullptr;
}

void Store::Close() {
  // The handle is moved out under the lock but destroyed after it is released, so callers arriving
  // meanwhile get an error instead of waiting for LevelDB to shut down. A second Close finds null
  // and does nothing.
  std::unique_ptr<leveldb::DB> db;
  {
    std::unique_lock lock(mu_);
    db = std::move(db_);
  }
}

std::expected<std::string, errs::Error> Store::Get(std::string_view key) const {
  std::shared_lock lock(mu_);
  if (!db_) return std::unexpected(NotInitialized());
  std::string value;
  leveldb::Status s = db_->Get(leveldb::ReadOptions(), ToSlice(key), &value);
  if (s.IsNotFound()) return std::unexpected(ErrNotFound());
  if (!s.ok()) return std::unexpected(StatusError(s));
  if (value.empty()) return std::unexpected(ErrNotFound());
  return value;
}

errs::Error Store::Put(std::string_view key, std::optional<std::string_view> value) {
  // Delete takes the lock itself, so this must stay ahead of the lock below: one thread may not
  // lock a shared_mutex twice.
  if (!value) return Delete(key);
  std::shared_lock lock(mu_);
  if (!db_) return NotInitialized();
  return StatusError(db_->Put(leveldb::WriteOptions(), ToSlice(key), ToSlice(*value)));
}

errs::Error Store::Delete(std::string_view key) {
  std::shared_lock lock(mu_);
  if (!db_) return NotInitialized();
  return StatusError(db_->Delete(leveldb::WriteOptions(), ToSlice(key)));
}

std::expected<std::string, errs::Error> Get(const std::shared_ptr<Store>& store, std::string_view key) {
  if (!store) return std::unexpected(NotInitialized());
  return store->Get(key);
}

errs::Error Put(const std::shared_ptr<Store>& store, std::string_view key, std::optional<std::string_view> value) {
  if (!store) return NotInitialized();
  return store->Put(key, value);
}

errs::Error Delete(const std::shared_ptr<Store>& store, std::string_view key) {
  if (!store) return NotInitialized();
  return store->Delete(key);
}

}  // namespace pc::kvstore
