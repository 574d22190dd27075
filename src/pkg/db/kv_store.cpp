// The account database's key-value table. Keys are trimmed; values are stored as given.
#include "pkg/db/database.h"
#include "pkg/db/sqlite/model.h"
#include "vylog/vylog.h"

namespace pc::db {
namespace {

const sqlite::Model<LocalKvStoreInfo>& KvModel() { return LocalKvStoreInfo::Meta(); }

}  // namespace

// A missing key (or a blank one, or no database) is no error: the value is simply absent.
Result<std::optional<std::string>> DataBase::GetKvStoreValue(Ctx ctx, const std::string& key) {
  const std::string k = TrimSpace(key);
  if (k.empty()) return std::optional<std::string>();
  auto r = reading(ctx);
  if (!r) return std::optional<std::string>();
  auto row = sqlite::First(*r, KvModel(), LocalKvStoreInfo::TableName(), sqlite::Where().And("cfg_key = ?", {k}));
  if (!row) {
    if (sqlite::IsNotFound(row.error())) return std::optional<std::string>();
    return std::unexpected(errs::Wrap(row.error()));
  }
  return std::optional<std::string>(std::move(row->CfgValue));
}

// Without a store the value is dropped and the caller still hears success; the loss is logged.
Error DataBase::SetKvStoreValue(Ctx ctx, const std::string& key, const std::string& value) {
  auto w = writing(ctx);
  if (!w) {
    vylog::Error(ctx, "SetKvStoreValue skipped: store not open", NotOpen(), {"key", TrimSpace(key)});
    return nullptr;
  }
  const std::string k = TrimSpace(key);
  if (k.empty()) return errs::ErrArgs()->Wrap();
  return errs::Wrap(sqlite::Save(*w, KvModel(), LocalKvStoreInfo::TableName(), LocalKvStoreInfo{k, value}));
}

Error DataBase::DeleteKvStoreValue(Ctx ctx, const std::string& key) {
  const std::string k = TrimSpace(key);
  if (k.empty()) return nullptr;
  auto w = writing(ctx);
  if (!w) return nullptr;
  auto n = sqlite::Delete(*w, LocalKvStoreInfo::TableName(), sqlite::Where().And("cfg_key = ?", {k}));
  return n ? nullptr : errs::Wrap(n.error());
}

}  // namespace pc::db
