// Conversations table: updates. Every update that changes no row answers "no update".
#include "pkg/db/conversation_support.h"

namespace pc::db {

using namespace conv;
using sqlite::Value;
using sqlite::Where;

namespace {

// Whole-row updates never rewrite the key.
const std::set<std::string> kConvKeyColumns = {"space_id", "conv_id", "conv_type"};

// What a synchronisation from the server may overwrite, zero values included.
std::map<std::string, Value> SyncColumns(const LocalConversation& row) {
  // Drafts, show_name and last_msg_send_time are not in the list, so a synchronisation leaves the
  // local values alone. Zeros have to be written because they carry meaning: is_pinned 0 is how an
  // unpinning arrives.
  std::map<std::string, Value> cols = {
      {"recv_opt", int64_t(row.RecvOpt)},
      {"is_pinned", int64_t(row.IsPinned)},
      {"hide_time", row.HideTime},
      {"status", int64_t(row.Status)},
      {"ext_prop", row.ExtProp},
      {"screenshot", int64_t(row.Screenshot)},
      {"read_ui_seq", row.ReadUiSeq},
      {"del_ui_seq", row.DelUiSeq},
      {"max_ui_seq", row.MaxUiSeq},
      {"max_t_seq", row.MaxTSeq},
      {"self_clear_ui_seq", row.SelfClearUiSeq},
      {"self_clear_t_seq", row.SelfClearTSeq},
      {"sys_clear_ui_seq", row.SysClearUiSeq},
      {"sys_clear_t_seq", row.SysClearTSeq},
      {"at_user_seq", row.AtUserSeq},
      {"at_all_seq", row.AtAllSeq},
      {"mark_unread", sqlite::Bool(row.MarkUnread)},
      {"baseline_version", row.BaselineVersion},
      {"order_version", row.OrderVersion},
  };
  // Everything up to the last message deleted: nothing left to preview.
  if (row.DelUiSeq > 0 && row.DelUiSeq >= row.MaxUiSeq) cols["last_message"] = std::string();
  // With DelUiSeq 39 and MaxUiSeq 40 the map has no last_message, so the stored preview stays;
  // with 40 and 40 it is blanked. A row with both at 0 has no deletion and keeps its preview too.
  return cols;
}

// Shared by the reset of one conversation and of all. A last_msg_send_time of 0 moves the row from
// the paged list to GetHiddenConversationList and makes its unread count 0, although the sequence
// columns are untouched.
const std::map<std::string, Value>& ResetColumns() {
  // Never destroyed: engine threads still update rows while the process exits.
  static const auto* cols = new std::map<std::string, Value>{{"last_message", std::string()},
                                                             {"last_msg_send_time", int64_t(0)},
                                                             {"local_draft_text", std::string()},
                                                             {"local_draft_text_time", int64_t(0)}};
  return *cols;
}

// The row's own key addresses it; a blank space is filled as an insert would fill it, so an update
// never reaches beyond one conversation.
Error UpdateOneConversation(const DataBase& db, Ctx ctx, sqlite::Conn& c, const LocalConversation& conversation) {
  // The update is addressed by the row's own fields, so an incomplete key is refused before any
  // SQL runs.
  if (conversation.ConvId.empty() || conversation.ConvType == 0)
    return errs::ErrArgs()->WrapMsg("UpdateConversation: conv_id and conv_type are required");
  // stampConv fills in the space, so it works on a copy; the condition below must use the stamped
  // copy and not the caller's row.
  LocalConversation row = conversation;
  db.stampConv(ctx, &row);
  // No columns are named here, unlike with UpdateColumns. To set a field back to zero, use a
  // method that names its column, such as UpdateColumnsConversation.
  auto n = sqlite::UpdateNonZero(
      c, M(), kTable, row,
      Where().And("space_id = ? AND conv_id = ? AND conv_type = ?", {row.SpaceId, row.ConvId, int64_t(row.ConvType)}),
      kConvKeyColumns);
  return UpdateOutcome(n, "UpdateConversation failed");
}

}  // namespace

Error DataBase::UpdateConversation(Ctx ctx, const LocalConversation& conversation) {
  auto w = writing(ctx);
  if (!w) return NotOpen();
  // The helper receives the connection instead of taking it, so that the batch below can run the
  // same update inside its transaction.
  return UpdateOneConversation(*this, ctx, *w, conversation);
}

// One transaction: a row that fails leaves every row of the batch as it was.
Error DataBase::BatchUpdateConversationList(Ctx ctx, const std::vector<LocalConversation>& list) {
  // An empty batch succeeds even when the store is not open.
  if (list.empty()) return nullptr;
  auto w = writing(ctx);
  if (!w) return NotOpen();
  // A row that matches nothing is a failure too, since UpdateOutcome turns it into an error. If
  // the second of three rows does not exist, the first is undone and the third is not tried.
  auto err = sqlite::InTransaction(*w, [&](sqlite::Conn& c) -> Error {
    for (const auto& row : list)
      if (auto e = UpdateOneConversation(*this, ctx, c, row)) return e;
    return nullptr;
  });
  return errs::WrapMsg(err, "BatchUpdateConversationList failed");
}

// Only the row of its own space: the same conversation in another space keeps its settings.
Error DataBase::UpdateConversationForSync(Ctx ctx, const LocalConversation& conversation) {
  // The copy gets its space before both the columns and the condition are built from it.
  LocalConversation row = conversation;
  stampConv(ctx, &row);
  auto w = writing(ctx);
  if (!w) return NotOpen();
  auto n = sqlite::UpdateColumns(
      *w, M(), kTable, SyncColumns(row),
      Where().And("space_id = ? AND conv_id = ? AND conv_type = ?", {row.SpaceId, row.ConvId, int64_t(row.ConvType)}));
  return UpdateOutcome(n, "UpdateConversation failed");
}

// Column names come from callers: only the model's own columns pass, before any SQL is built.
Error DataBase::UpdateColumnsConversation(Ctx ctx, const std::string& convId, int32_t convType,
                                          const ColumnMap& columns) {
  // All names are checked and all values converted before the write connection is taken, so one
  // unknown column rejects the whole call and nothing is written.
  std::map<std::string, Value> cols;
  for (const auto& [name, v] : columns) {
    if (!M().def.Column(name))
      return errs::ErrArgs()->WrapMsg("UpdateColumnsConversation: unknown column", {"column", name});
    cols[name] = JsonToValue(v);
  }
  auto w = writing(ctx);
  if (!w) return NotOpen();
  auto n = sqlite::UpdateColumns(*w, M(), kTable, cols, convWhere(ctx, convId, convType));
  if (!n) return errs::WrapMsg(errs::WrapMsg(n.error(), "UpdateColumnsConversation failed"), "no update");
  // The cause here is ErrRecordNotFound and not the "RowsAffected == 0" of the other updates, so
  // callers can tell a missing conversation from a failed statement.
  if (*n == 0) return errs::WrapMsg(errs::ErrRecordNotFound(), "no update");
  return nullptr;
}

// The template plays two parts: SpaceId and ConvType choose the rows, the other fields carry the
// new values. A ConvId is refused because it would mean a single conversation.
Error DataBase::UpdateAllConversation(Ctx ctx, const LocalConversation& tmpl) {
  if (!tmpl.ConvId.empty())
    return errs::WrapMsg(errs::New("not update all conversation"), "UpdateAllConversation failed");
  // Each unset field widens the reach: SpaceId "s1" with type 0 covers all of "s1", and with both
  // unset the condition is empty and covers the whole table.
  Where where;
  if (!tmpl.SpaceId.empty()) where.And("space_id = ?", {tmpl.SpaceId});
  if (tmpl.ConvType != 0) where.And("conv_type = ?", {int64_t(tmpl.ConvType)});
  auto w = writing(ctx);
  if (!w) return NotOpen();
  // Excluding the key columns keeps the two filter fields from being written as values.
  auto n = sqlite::UpdateNonZero(*w, M(), kTable, tmpl, where, kConvKeyColumns);
  return UpdateOutcome(n, "UpdateColumnsConversation failed");
}

// Every change in one transaction.
Error DataBase::SetMultipleConversationRecvMsgOpt(Ctx ctx, const std::vector<std::string>& uniqueIds, int32_t opt) {
  if (uniqueIds.empty()) return nullptr;
  auto w = writing(ctx);
  if (!w) return NotOpen();
  // Space and user are read once, before the transaction, so all ids of the batch are resolved
  // against the same pair.
  const std::string space = spaceOf(ctx);
  const std::string user = LoginUserId();
  auto err = sqlite::InTransaction(*w, [&](sqlite::Conn& c) -> Error {
    for (const auto& id : uniqueIds) {
      // The lookup uses the transaction's connection and finds the row in the call's space;
      // convWhere then directs the update of a memo to its row in "main".
      auto row = FindByUniqueId(c, space, user, id);
      if (!row) return row.error();
      // An unknown id is passed over and the rest still apply, unlike in
      // BatchUpdateConversationList, where a missing row undoes the batch.
      if (!*row) continue;
      auto n = sqlite::UpdateColumns(c, M(), kTable, {{"recv_opt", int64_t(opt)}},
                                     convWhere(ctx, (*row)->ConvId, (*row)->ConvType));
      // Only a failed statement ends the batch. An update that changes no row is accepted here, so
      // UpdateOutcome is not used.
      if (!n) return n.error();
    }
    return nullptr;
  });
  return errs::WrapMsg(err, "SetMultipleConversationRecvMsgOpt failed");
}

Error DataBase::ResetConversation(Ctx ctx, const std::string& convId, int32_t convType) {
  auto w = writing(ctx);
  if (!w) return NotOpen();
  // The row itself stays, with its pin, receive option and sequence columns; only the preview, the
  // message time and the draft go.
  auto n = sqlite::UpdateColumns(*w, M(), kTable, ResetColumns(), convWhere(ctx, convId, convType));
  return UpdateOutcome(n, "ResetConversation failed");
}

Error DataBase::ResetAllConversation(Ctx ctx) {
  auto w = writing(ctx);
  if (!w) return NotOpen();
  // The empty condition covers every row of every space, not just the call's space. On an empty
  // table the answer is "no update".
  auto n = sqlite::UpdateColumns(*w, M(), kTable, ResetColumns(), {});
  return UpdateOutcome(n, "ResetConversation failed");
}

// The history is cleared up to the newest message; the conversation keeps its place in the list.
Error DataBase::ClearConversation(Ctx ctx, const std::string& convId, int32_t convType) {
  auto w = writing(ctx);
  if (!w) return NotOpen();
  const Where where = convWhere(ctx, convId, convType);
  // The row supplies the sequences to clear up to, and the write connection is held from this read
  // to the update. A missing conversation ends here with the read's error, not with "no update".
  auto row = sqlite::First(*w, M(), kTable, where);
  if (!row) return errs::WrapMsg(row.error(), "ClearConversation failed");
  // With MaxUiSeq 120 and 100 read, the unread count drops from 20 to 0, and message 121 counts as
  // 1 again. mark_unread has to go as well, because it alone would still count 1.
  // last_msg_send_time is left out on purpose of the list position.
  auto n = sqlite::UpdateColumns(*w, M(), kTable,
                                 {{"last_message", std::string()},
                                  {"local_draft_text", std::string()},
                                  {"local_draft_text_time", int64_t(0)},
                                  {"self_clear_ui_seq", row->MaxUiSeq},
                                  {"self_clear_t_seq", row->MaxTSeq},
                                  {"mark_unread", sqlite::Bool(false)}},
                                 where);
  return UpdateOutcome(n, "ClearConversation failed");
}

Error DataBase::SetConversationDraftDB(Ctx ctx, const std::string& convId, int32_t convType,
                                       const std::string& draftText) {
  const Where where = convWhere(ctx, convId, convType);
  auto w = writing(ctx);
  if (!w) return NotOpen();
  int64_t changed = 0;
  // The values follow the order of the placeholders: text and time first, then space, conversation
  // id and type as convWhere supplies them. Adding a column to the SET part means adding its value
  // before the condition's.
  sqlite::Values args = {draftText, nowMs()};
  args.insert(args.end(), where.args.begin(), where.args.end());
  auto err = w->Exec("update local_conversations_v2 set local_draft_text=?,local_draft_text_time=? where space_id=? "
                     "and conv_id=? and conv_type=?",
                     args, &changed);
  // Exec returns its error and the row count separately; they are joined into one value so that
  // the common outcome rule applies.
  return UpdateOutcome(err ? std::expected<int64_t, Error>(std::unexpected(err)) : changed,
                       "SetConversationDraft failed");
}

Error DataBase::RemoveConversationDraft(Ctx ctx, const std::string& convId, int32_t convType,
                                        const std::string& draftText) {
  auto w = writing(ctx);
  if (!w) return NotOpen();
  // The text given by the caller is stored as it is, not blanked, and only the time always becomes
  // 0.
  auto n = sqlite::UpdateColumns(*w, M(), kTable,
                                 {{"local_draft_text", draftText}, {"local_draft_text_time", int64_t(0)}},
                                 convWhere(ctx, convId, convType));
  return UpdateOutcome(n, "RemoveConversationDraft failed");
}

// An empty draft loses its time along with the pin change; a kept draft keeps its time.
Error DataBase::UnPinConversation(Ctx ctx, const std::string& convId, int32_t convType, int32_t isPinned) {
  const Where where = convWhere(ctx, convId, convType);
  auto w = writing(ctx);
  if (!w) return NotOpen();
  int64_t changed = 0;
  // The three values are the new pin state, the text that counts as an empty draft, and the time
  // such a draft gets. With time 1700, an empty draft ends at 0 and the draft "hi" stays at 1700.
  sqlite::Values args = {int64_t(isPinned), std::string(), int64_t(0)};
  args.insert(args.end(), where.args.begin(), where.args.end());
  // The new time depends on the draft stored in the row, which a fixed column value cannot
  // express. Deciding it inside the statement avoids a separate read.
  auto err = w->Exec("update local_conversations_v2 set is_pinned=?,local_draft_text_time=case when "
                     "local_draft_text=? then ? else local_draft_text_time  end where space_id=? and conv_id=? and "
                     "conv_type=?",
                     args, &changed);
  return UpdateOutcome(err ? std::expected<int64_t, Error>(std::unexpected(err)) : changed,
                       "UnPinConversation failed");
}

}  // namespace pc::db
