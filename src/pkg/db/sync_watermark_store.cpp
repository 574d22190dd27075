// The sync watermark: one JSON value of the key-value table, changed only by read-modify-write
// steps inside a transaction under the store's write lock, so concurrent writers never lose changes.
#include "pkg/db/database.h"
#include "pkg/db/model_struct/sync_watermark.h"
#include "pkg/db/sqlite/model.h"
#include "vylog/vylog.h"

namespace pc::db {
namespace {

constexpr const char* kWatermarkKey = "sync_water_mark_key";

const sqlite::Model<LocalKvStoreInfo>& WatermarkKvModel() { return LocalKvStoreInfo::Meta(); }

}  // namespace

Result<std::optional<SyncWatermark>> DataBase::GetSyncWatermark(Ctx ctx) {
  auto value = GetKvStoreValue(ctx, kWatermarkKey);
  if (!value) return std::unexpected(value.error());
  if (!*value || TrimSpace(**value).empty()) return std::optional<SyncWatermark>();
  SyncWatermark w;
  if (auto err = model_struct::ParseSyncWatermark(**value, w)) return std::unexpected(errs::Wrap(err));
  return std::optional<SyncWatermark>(std::move(w));
}

// Without a store the change is dropped and the caller still hears success; the loss is logged.
Error DataBase::UpdateSyncWatermark(Ctx ctx, const std::function<bool(SyncWatermark&)>& change) {
  if (!change) return nullptr;
  auto w = writing(ctx);
  if (!w) {
    vylog::Error(ctx, "UpdateSyncWatermark skipped: store not open", NotOpen());
    return nullptr;
  }
  return updateSyncWatermarkTx(ctx, *w, change);
}

// A stored text that cannot be decoded is never overwritten: the step fails until the key is
// replaced or deleted explicitly.
Error DataBase::updateSyncWatermarkTx(Ctx, sqlite::Conn& c, const std::function<bool(SyncWatermark&)>& change) {
  if (!change) return nullptr;
  return sqlite::InTransaction(c, [&](sqlite::Conn& tx) -> Error {
    SyncWatermark w;
    auto row = sqlite::First(tx, WatermarkKvModel(), LocalKvStoreInfo::TableName(),
                             sqlite::Where().And("cfg_key = ?", {std::string(kWatermarkKey)}));
    if (!row && !sqlite::IsNotFound(row.error())) return errs::Wrap(row.error());
    if (row && !TrimSpace(row->CfgValue).empty()) {
      if (auto err = model_struct::ParseSyncWatermark(row->CfgValue, w)) return errs::Wrap(err);
    }
    if (!change(w)) return nullptr;
    return errs::Wrap(sqlite::Save(tx, WatermarkKvModel(), LocalKvStoreInfo::TableName(),
                                   LocalKvStoreInfo{kWatermarkKey, model_struct::SyncWatermarkJSON(w)}));
  });
}

}  // namespace pc::db
