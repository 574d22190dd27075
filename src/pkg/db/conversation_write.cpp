// Conversations table: inserts and deletes.
#include <unordered_set>

#include "pkg/db/conversation_support.h"

namespace pc::db {

using namespace conv;

namespace {

constexpr size_t kInsertChunk = 200;

}  // namespace

Error DataBase::InsertConversation(Ctx ctx, LocalConversation& conversation) {
  auto w = writing(ctx);
  if (!w) return NotOpen();
  stampConv(ctx, &conversation);
  return errs::WrapMsg(sqlite::Insert(*w, M(), kTable, conversation), "InsertConversation failed");
}

// 200 rows per statement, every chunk in one transaction: a failure stores nothing.
Error DataBase::BatchInsertConversationList(Ctx ctx, std::vector<LocalConversation>& list) {
  if (list.empty()) return nullptr;
  auto w = writing(ctx);
  if (!w) return NotOpen();
  for (auto& row : list) stampConv(ctx, &row);
  auto err = sqlite::InTransaction(*w, [&](sqlite::Conn& c) {
    return sqlite::InsertRows(c, M(), kTable, std::span<const LocalConversation>(list), false, kInsertChunk);
  });
  return errs::WrapMsg(err, "BatchInsertConversationList failed");
}

// Inserts the given conversations that do not exist yet; existing ones are left as they are. A
// conversation stamped into another space than the call's (memos) or given twice is skipped by the
// key conflict instead of failing the batch.
Error DataBase::UpdateOrCreateConversations(Ctx ctx, std::vector<LocalConversation>& list) {
  auto w = writing(ctx);
  if (!w) return NotOpen();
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
  auto w = writing(ctx);
  if (!w) return NotOpen();
  auto n = sqlite::Delete(*w, kTable, convWhere(ctx, convId, convType));
  return n ? nullptr : errs::WrapMsg(n.error(), "DeleteConversation failed");
}

Error DataBase::DeleteAllConversation(Ctx ctx) {
  auto w = writing(ctx);
  if (!w) return NotOpen();
  auto n = sqlite::Delete(*w, kTable, {});
  return n ? nullptr : errs::WrapMsg(n.error(), "DeleteAllConversation failed");
}

}  // namespace pc::db
