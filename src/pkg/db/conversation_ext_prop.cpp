// A conversation's "ext_prop" changed in place: several areas keep their own keys in the one JSON
// object, so each change reads the column, changes it and writes it back in one transaction on the
// write connection; a writer of another key can never slip in between the read and the write.
#include "pkg/db/conversation_support.h"
#include "pkg/db/database.h"
#include "pkg/db/sqlite/tx.h"

namespace pc::db {

Result<db_interface::ExtPropChangeOutcome> DataBase::MutateConversationExtProp(
    Ctx ctx, int32_t convType, const std::string& convId, const db_interface::ExtPropChange& change) {
  auto w = writing(ctx);
  if (!w) return std::unexpected(NotOpen());
  const sqlite::Where where = convWhere(ctx, convId, convType);
  db_interface::ExtPropChangeOutcome outcome;
  auto err = sqlite::InTransaction(*w, [&](sqlite::Conn& c) -> Error {
    auto found = sqlite::First(c, conv::M(), conv::kTable, where);
    if (!found) return errs::WrapMsg(found.error(), "MutateConversationExtProp: conversation not found");
    outcome.before = found->ExtProp;
    std::optional<std::string> next = change ? change(outcome.before) : std::nullopt;
    outcome.changed = next && *next != outcome.before;
    outcome.after = outcome.changed ? std::move(*next) : outcome.before;
    if (!outcome.changed) return nullptr;
    auto n = sqlite::UpdateColumns(c, conv::M(), conv::kTable, {{"ext_prop", outcome.after}}, where);
    if (!n) return errs::WrapMsg(n.error(), "MutateConversationExtProp failed");
    return nullptr;
  });
  if (err) return std::unexpected(err);
  return outcome;
}

}  // namespace pc::db
