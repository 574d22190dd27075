// The account database's key-value table. Keys are trimmed; values are stored as given.
#include "pkg/db/database.h"
#include "pkg/db/sqlite/model.h"

namespace pc::db {
namespace {

const sqlite::Model<LocalKvStoreInfo>& KvModel() { return LocalKvStoreInfo::Meta(); }

}  // namespace

// A missing key (or a blank one, or no database) is no error: the value is simply absent.
Result<std::optional<std::string>> DataBase::GetKvStoreValue(Ctx, const std::string& key) {
  const std::string k = TrimSpace(key);
  if (!conn_ || k.empty()) return std::optional<std::string>();
  std::shared_lock lock(mRWMutex_);
  auto r = conn_->Reader();
  auto row = sqlite::First(*r, KvModel(), LocalKvStoreInfo::TableName(), sqlite::Where().And("cfg_key = ?", {k}));
  if (!row) {
    if (sqlite::IsNotFound(row.error())) return std::optional<std::string>();
    return std::unexpected(errs::Wrap(row.error()));
  }
  return std::optional<std::string>(std::move(row->CfgValue));
}

Error DataBase::SetKvStoreValue(Ctx, const std::string& key, const std::string& value) {
  if (!conn_) return nullptr;
  const std::string k = TrimSpace(key);
  if (k.empty()) return errs::ErrArgs()->Wrap();
  std::unique_lock lock(mRWMutex_);
  auto w = conn_->Writer();
  return errs::Wrap(sqlite::Save(*w, KvModel(), LocalKvStoreInfo::TableName(), LocalKvStoreInfo{k, value}));
}

Error DataBase::DeleteKvStoreValue(Ctx, const std::string& key) {
  const std::string k = TrimSpace(key);
  if (!conn_ || k.empty()) return nullptr;
  std::unique_lock lock(mRWMutex_);
  auto w = conn_->Writer();
  auto n = sqlite::Delete(*w, LocalKvStoreInfo::TableName(), sqlite::Where().And("cfg_key = ?", {k}));
  return n ? nullptr : errs::Wrap(n.error());
}

}  // namespace pc::db
