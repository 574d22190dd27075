// Conversations table: inserts and deletes.
#include <unordered_set>

#include "pkg/db/conversation_support.h"

namespace pc::db {

using namespace conv;

namespace {

constexpr size_t kInsertChunk = 200;

}  // namespace

Error DataBase::InsertConversation(Ctx ctx, LocalConversation& conversation) {
  if (!conn_) return NotOpen();
  std::unique_lock lock(mRWMutex_);
  stampConv(ctx, &conversation);
  auto w = conn_->Writer();
  return errs::WrapMsg(sqlite::Insert(*w, M(), kTable, conversation), "InsertConversation failed");
}

// 200 rows per statement, every chunk in one transaction: a failure stores nothing.
Error DataBase::BatchInsertConversationList(Ctx ctx, std::vector<LocalConversation>& list) {
  if (list.empty()) return nullptr;
  if (!conn_) return NotOpen();
  std::unique_lock lock(mRWMutex_);
  for (auto& row : list) stampConv(ctx, &row);
  auto w = conn_->Writer();
  auto err = sqlite::InTransaction(*w, [&](sqlite::Conn& c) {
    return sqlite::InsertRows(c, M(), kTable, std::span<const LocalConversation>(list), false, kInsertChunk);
  });
  return errs::WrapMsg(err, "BatchInsertConversationList failed");
}

// Inserts the given conversations that do not exist yet; existing ones are left as they are. A
// conversation stamped into another space than the call's (memos) or given twice is skipped by the
// key conflict instead of failing the batch.
Error DataBase::UpdateOrCreateConversations(Ctx ctx, std::vector<LocalConversation>& list) {
  if (!conn_) return NotOpen();
  std::unique_lock lock(mRWMutex_);
  auto w = conn_->Writer();
  return sqlite::InTransaction(*w, [&](sqlite::Conn& c) -> Error {
    auto existing = sqlite::Find(c, M(), kTable, spaceDB(ctx));
    if (!existing) return errs::Wrap(existing.error());
    std::unordered_set<std::string> keys;
    for (const auto& row : *existing) keys.insert(row.Key());
    std::vector<LocalConversation> fresh;
    for (auto& row : list) {
      stampConv(ctx, &row);
      if (keys.insert(row.Key()).second) fresh.push_back(row);
    }
    if (fresh.empty()) return nullptr;
    return errs::Wrap(sqlite::InsertRows(c, M(), kTable, std::span<const LocalConversation>(fresh), /*orIgnore=*/true,
                                         kInsertChunk));
  });
}

Error DataBase::DeleteConversation(Ctx ctx, const std::string& convId, int32_t convType) {
  if (!conn_) return NotOpen();
  std::unique_lock lock(mRWMutex_);
  auto w = conn_->Writer();
  auto n = sqlite::Delete(*w, kTable, convWhere(ctx, convId, convType));
  return n ? nullptr : errs::WrapMsg(n.error(), "DeleteConversation failed");
}

Error DataBase::DeleteAllConversation(Ctx) {
  if (!conn_) return NotOpen();
  std::unique_lock lock(mRWMutex_);
  auto w = conn_->Writer();
  auto n = sqlite::Delete(*w, kTable, {});
  return n ? nullptr : errs::WrapMsg(n.error(), "DeleteAllConversation failed");
}

}  // namespace pc::db
