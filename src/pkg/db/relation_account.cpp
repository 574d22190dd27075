// What the user keeps locally about other accounts, per space: remark, nickname and avatar.
#include <set>

#include "pkg/db/database.h"
#include "pkg/db/sqlite/model.h"

namespace pc::db {
namespace {

using Account = LocalRelationAccount;
using sqlite::Where;

}  // namespace

// Reads the accounts of the context's space only, through the spaceDB filter; without a reader the
// answer is a wrapped NotOpen error.
Result<std::vector<LocalRelationAccount>> DataBase::GetAllRelationAccounts(Ctx ctx) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(errs::WrapMsg(NotOpen(), "GetAllRelationAccounts failed"));
  auto rows = sqlite::Find(*r, Account::Meta(), Account::TableName(), spaceDB(ctx));
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "GetAllRelationAccounts failed"));
  return rows;
}

// Ids are trimmed, and blanks and repeats dropped, so an account is not fetched twice through two
// chunks. Ids without a row are simply absent from the result, and the order of the rows is not
// tied to the order of the ids.
Result<std::vector<LocalRelationAccount>> DataBase::GetRelationAccounts(Ctx ctx,
                                                                        const std::vector<std::string>& accountIds) {
  std::vector<std::string> ids;
  std::set<std::string, std::less<>> seen;
  for (const auto& raw : accountIds) {
    std::string id = TrimSpace(raw);
    // insert copies `id` into `seen` before the move empties it.
    if (!id.empty() && seen.insert(id).second) ids.push_back(std::move(id));
  }
  // Answered before a reader is requested, so this succeeds even when the store is not open.
  if (ids.empty()) return std::vector<Account>{};
  const auto inSpace = spaceDB(ctx);
  auto r = reading(ctx);
  if (!r) return std::unexpected(errs::WrapMsg(NotOpen(), "GetRelationAccounts failed"));
  // One bound value is left for the space condition. With a limit of 999 and 2000 ids the chunks
  // hold 998, 998 and 4; the minimum of 1 keeps the loop advancing.
  const size_t perQuery = std::max(1, r->VariableLimit() - 1);
  std::vector<Account> out;
  for (size_t at = 0; at < ids.size(); at += perQuery) {
    std::vector<std::string> chunk(ids.begin() + at, ids.begin() + std::min(ids.size(), at + perQuery));
    auto rows = sqlite::Find(*r, Account::Meta(), Account::TableName(),
                             Where(inSpace).And(sqlite::InTexts("account_id", chunk)));
    // One failed chunk fails the whole call; rows already gathered are discarded.
    if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "GetRelationAccounts failed"));
    std::move(rows->begin(), rows->end(), std::back_inserter(out));
  }
  return out;
}

// The caller's record keeps the trimmed id it was saved under.
Error DataBase::UpsertRelationAccount(Ctx ctx, LocalRelationAccount* account) {
  if (!account) return nullptr;
  account->AccountId = TrimSpace(account->AccountId);
  if (account->AccountId.empty()) return nullptr;
  stampRelation(ctx, account);
  auto w = writing(ctx);
  if (!w) return errs::WrapMsg(NotOpen(), "UpsertRelationAccount failed");
  return errs::WrapMsg(sqlite::Save(*w, Account::Meta(), Account::TableName(), *account),
                       "UpsertRelationAccount failed");
}

}  // namespace pc::db
