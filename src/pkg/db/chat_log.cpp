// Message tables: one table per conversation type, created on first use.
#include <fmt/format.h>

#include "pkg/db/conversation_support.h"
#include "pkg/db/database.h"
#include "pkg/db/model_struct/field.h"
#include "pkg/db/sqlite/model.h"
#include "vylog/vylog.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::db {
namespace {

using sqlite::Value;
using sqlite::Values;
using sqlite::Where;

const sqlite::Model<LocalChatLog>& ChatLogModel() { return LocalChatLog::Meta(); }

// Written by MarkDeleteConversationAllMessages; rows with this status stay in the table, but the
// searches and the latest-message reads pass over them.
constexpr int32_t kStatusDeleted = 4;
constexpr int32_t kStatusAbnormal = 5;
// One comparison with 3 keeps both deleted (4) and abnormal (5) messages out of the search
// results.
constexpr int32_t kSearchableStatusMax = 3;
// Used together with kRevokeOrigin: a row is passed over as latest message only when its content
// type and its origin both match.
constexpr int32_t kRevokeNotice = 2101;
constexpr int32_t kRevokeOrigin = 200;

// The columns that identify a message row; whole-row updates never rewrite them.
const std::set<std::string> kChatLogKeyColumns = {"client_msg_id", "space_id", "conv_id", "conv_type"};

// Lets an update that matched no row be reported as a failure, so the caller learns that the
// message is not there.
Error NoUpdate(std::string_view msg = "no update") { return errs::WrapMsg(errs::New("RowsAffected == 0"), msg); }

// The table statement as issued (SQLite keeps it in its catalogue).
std::string CreateChatLogSql(const std::string& table) {
  // This padding is also the anchor by which the extra column finds its place below, so the column
  // lines must keep starting with it.
  const std::string pad16(16, ' ');
  std::string s = "\n" + std::string(12, ' ') + "CREATE TABLE IF NOT EXISTS \"" + table + "\" (\n";
  // The columns follow the model, so a new field appears in tables created from then on. IF NOT
  // EXISTS leaves an existing table as it is, without the new column.
  for (const auto& f : ChatLogModel().fields) {
    s += pad16 + f.col.name + " " + f.col.type +
         (f.col.defaultValue.empty() ? "" : " DEFAULT " + f.col.defaultValue) + ",\n";
  }
  // The one column that no model field maps; it stays NULL.
  s.insert(s.find(pad16 + "provider_id"), pad16 + "sender_face_url VARCHAR(255),\n");
  // A lookup by client_msg_id can seek in this key only if space, conversation and type are given
  // as well, which is what chatLogKeyScope provides.
  s += pad16 + "PRIMARY KEY (space_id, conv_id, conv_type, client_msg_id)\n" + std::string(12, ' ') + ");";
  return s;
}

// In sql, {0} stands for the table name, in the index name as well as in the ON clause; failure is
// the message wrapped around an error of that step.
struct IndexStep {
  const char* sql;
  const char* failure;
};
// Run when a table is created and again by indexChatLogTables for tables that exist. IF NOT EXISTS
// makes a repeat harmless, so an index added here also reaches older tables through that method.
constexpr IndexStep kChatLogIndexes[] = {
    {"CREATE INDEX IF NOT EXISTS `index_seq_{0}` ON `{0}` (t_seq)", "Create index_seq failed"},
    {"CREATE INDEX IF NOT EXISTS `index_send_time_{0}` ON `{0}` (send_time)", "Create index_send_time failed"},
    {"CREATE INDEX IF NOT EXISTS `index_conv_send_time_{0}` ON `{0}` (space_id, conv_id, send_time, t_seq)",
     "Create index_conv_send_time failed"},
    {"CREATE INDEX IF NOT EXISTS `index_ui_seq_{0}` ON `{0}` (ui_seq)", "Create index_ui_seq failed"},
    // The highest server sequence of one conversation (asked by every history page) is then one
    // index seek instead of a walk over all of the conversation's messages.
    {"CREATE INDEX IF NOT EXISTS `index_conv_seq_{0}` ON `{0}` (space_id, conv_id, t_seq)",
     "Create index_conv_seq failed"},
};

Where KeywordCondition(const std::vector<std::string>& keywords, int32_t matchMode) {
  Where w;
  if (keywords.empty()) return w;
  // Any mode other than 0 asks for all keywords, each as a condition of its own; mode 0 is
  // satisfied by one of them. ESCAPE names the backslash as the sign that makes % and _ literal in
  // a pattern.
  if (matchMode != 0) {
    for (const auto& k : keywords) w.And("content LIKE ? ESCAPE '\\'", {sqlite::ContainsPattern(k)});
    return w;
  }
  std::string any;
  Values args;
  for (const auto& k : keywords) {
    any += (any.empty() ? "" : " OR ") + std::string("content LIKE ? ESCAPE '\\'");
    args.push_back(sqlite::ContainsPattern(k));
  }
  // Two keywords give "(content LIKE ? ... OR content LIKE ? ...)". The parentheses keep the OR
  // together as one term among conditions joined by AND; without them a match could reach outside
  // the conversation.
  w.sql = "(" + any + ")";
  w.args = std::move(args);
  return w;
}

// The read mark goes into attached_info: hasReadTime is set, every other key is kept as it was.
// Text that is not a JSON object is left alone; empty text becomes an object with the mark alone.
std::string WithHasReadTime(const std::string& attached, int64_t nowMs) {
  if (TrimSpace(attached).empty()) return nlohmann::ordered_json{{"hasReadTime", nowMs}}.dump();
  // The ordered form keeps the keys in their original order: {"b":1,"a":2} becomes
  // {"b":1,"a":2,"hasReadTime":...}. An earlier hasReadTime is overwritten in its place.
  auto j = jsonx::ParseTree<nlohmann::ordered_json>(attached);
  if (j.is_discarded() || !j.is_object()) return attached;
  j["hasReadTime"] = nowMs;
  // With the default handler dump throws on invalid UTF-8; replace writes a substitute character
  // instead. The indent of -1 gives compact text.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// SQLite takes a negative limit as no limit, so the defaults return all rows from the first one.
sqlite::Page Newest(int64_t limit = -1, int64_t offset = 0) { return sqlite::Page{"send_time DESC", limit, offset}; }

}  // namespace

using sqlite::Page;

// ---- table creation -------------------------------------------------------------------------

Error DataBase::initChatLog(Ctx ctx, int32_t convType) {
  if (convType <= 0) return errs::NewWrapped("skip msg table for invalid convType", {"convType", convType});
  // Answers the usual case without asking for the write connection. createChatLogTable repeats the
  // test once it has that connection, as the table may have been made in between.
  if (tableChecker_.HasTable(ChatLogTableName(convType))) return nullptr;
  return initChatLogOnLock(ctx, convType);
}

Error DataBase::initChatLogOnLock(Ctx ctx, int32_t convType) {
  if (convType <= 0) return errs::NewWrapped("skip msg table for invalid convType", {"convType", convType});
  auto w = writing(ctx);
  if (!w) return NotOpen();
  return createChatLogTable(ctx, *w, convType);
}

// The table and its indexes are made in one transaction and remembered only after the commit, so a
// failed attempt leaves nothing behind and the next operation tries again.
Error DataBase::createChatLogTable(Ctx, sqlite::Conn& w, int32_t convType) {
  const std::string table = ChatLogTableName(convType);
  if (tableChecker_.HasTable(table)) return nullptr;
  auto err = sqlite::InTransaction(w, [&](sqlite::Conn& c) -> Error {
    if (auto e = c.Exec(CreateChatLogSql(table))) return errs::WrapMsg(e, "Create table failed", {"table", table});
    for (const auto& step : kChatLogIndexes) {
      // The statement comes from the table of steps rather than a literal, so fmt cannot check it
      // at compile time and needs fmt::runtime.
      if (auto e = c.Exec(fmt::format(fmt::runtime(step.sql), table)))
        return errs::WrapMsg(e, step.failure, {"table", table});
    }
    return nullptr;
  });
  if (err) return err;
  tableChecker_.UpdateTable(table);
  return nullptr;
}

// Brings the message tables already in the catalogue up to the current set of indexes. Creation
// alone would not do so, because createChatLogTable returns early for a known table.
Error DataBase::indexChatLogTables(sqlite::Conn& c) {
  std::vector<std::string> tables;
  // In LIKE a bare underscore matches any character, so each one is escaped to match the literal
  // prefix only.
  constexpr const char* kChatLogTables =
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'msg\\_conv\\_type\\_%' ESCAPE '\\'";
  auto err = c.Query(kChatLogTables, {}, [&](const sqlite::Row& r) -> Error {
    // Names are collected first and the indexes made afterwards, so the catalogue is not changed
    // while this query is still reading it.
    tables.push_back(r.Text(0));
    return nullptr;
  });
  if (err) return err;
  for (const auto& table : tables) {
    // The name is pasted into the SQL text, where it cannot be bound, so a table whose name is not
    // a plain identifier is passed over.
    if (!sqlite::IsIdentifier(table)) continue;
    for (const auto& step : kChatLogIndexes) {
      if (auto e = c.Exec(fmt::format(fmt::runtime(step.sql), table))) {
        return errs::WrapMsg(e, step.failure, {"table", table});
      }
    }
  }
  return nullptr;
}

// Completes the caller's row in place. Conversation, type and a non-memo space are filled only
// where the row has none, so values it already carries win. A memo row is moved to the main space
// even if it names another, matching where chatLogScope looks for it.
void DataBase::fillChatLogConv(const std::string& space, int32_t convType, const std::string& convId,
                               LocalChatLog& row) {
  if (row.ConvType == kMemoConvType || convType == kMemoConvType) row.SpaceId = kMainSpace;
  else if (row.SpaceId.empty()) row.SpaceId = space;
  if (row.ConvId.empty()) row.ConvId = convId;
  if (row.ConvType == 0) row.ConvType = convType;
}

// Limits a statement to one conversation in the context's space, or in the main space for memos.
// The type is not part of the condition, which suits lookups by sequence or send time: their
// conversation indexes hold no conv_type.
Where DataBase::chatLogScope(Ctx ctx, int32_t convType, const std::string& convId) const {
  std::string space = convType == kMemoConvType ? std::string(kMainSpace) : spaceOf(ctx);
  return Where().And("space_id = ? AND conv_id = ?", {std::move(space), convId});
}

// Every row of a type's table carries that type (rows are filled with it when written), so the
// condition selects the same rows while it lets the primary key answer.
Where DataBase::chatLogKeyScope(Ctx ctx, int32_t convType, const std::string& convId) const {
  // Meant for conditions that go on to client_msg_id. In the primary key conv_type stands before
  // that column, so leaving it out would end the seek at the conversation and read all its
  // messages.
  return chatLogScope(ctx, convType, convId).And("conv_type = ?", {int64_t(convType)});
}

// Works on the names ctx and convType of the method that uses it, and returns from that method on
// failure. Use it before taking a connection, since creating a table asks for the write connection
// itself.
#define PC_ENSURE_TABLE(ret)                                       \
  if (auto ensureErr = initChatLog(ctx, convType)) {               \
    vylog::Warn(ctx, "initChatLog err", ensureErr);                \
    return ret(ensureErr);                                         \
  }
// The two forms match the return type of the method: a plain Error, or the error side of a Result.
#define PC_AS_ERROR(e) (e)
#define PC_AS_UNEXPECTED(e) std::unexpected(e)

// ---- inserts --------------------------------------------------------------------------------

Error DataBase::InsertMessage(Ctx ctx, int32_t convType, const std::string& convId, LocalChatLog& message) {
  PC_ENSURE_TABLE(PC_AS_ERROR);
  auto w = writing(ctx);
  if (!w) return NotOpen();
  // The caller's message is changed: after the call it carries the space, conversation and type it
  // was stored under.
  fillChatLogConv(spaceOf(ctx), convType, convId, message);
  return errs::WrapMsg(sqlite::Insert(*w, ChatLogModel(), ChatLogTableName(convType), message), "InsertMessage failed");
}

// A batch too large for one statement is cut into several inside one transaction: all or nothing.
Error DataBase::BatchInsertMessageList(Ctx ctx, int32_t convType, const std::string& convId,
                                       std::vector<LocalChatLog>& list) {
  PC_ENSURE_TABLE(PC_AS_ERROR);
  // Tested after the table check, so an empty list still creates the table of its type.
  // BatchInsertMessageLists skips an empty list before that step.
  if (list.empty()) return nullptr;
  auto w = writing(ctx);
  if (!w) return NotOpen();
  const std::string space = spaceOf(ctx);
  // The space is read once, so all rows without a space of their own receive the same one.
  for (auto& row : list) fillChatLogConv(space, convType, convId, row);
  return errs::WrapMsg(
      sqlite::InsertRows(*w, ChatLogModel(), ChatLogTableName(convType), std::span<const LocalChatLog>(list)),
      "BatchInsertMessageList failed");
}

// One commit for every conversation of an incoming batch instead of one each. A list that fails
// undoes only its own rows (a savepoint each), so the others keep theirs. When the transaction
// itself cannot be opened, ends early or does not commit, every list is written again on its own,
// as BatchInsertMessageList alone would, so no list is lost to another's failure.
std::vector<Error> DataBase::BatchInsertMessageLists(Ctx ctx, const std::vector<db_interface::MessageListInsert>& lists) {
  // One result per list, at the same position. A null entry means success and is also what an
  // absent or empty list gets.
  std::vector<Error> errors(lists.size());
  std::vector<size_t> pending;
  for (size_t i = 0; i < lists.size(); ++i) {
    const auto& list = lists[i];
    if (!list.rows || list.rows->empty()) continue;
    // Tables are created before the common transaction opens, because creating one runs a
    // transaction of its own. A list whose table fails is reported and left out of pending, so it
    // is not tried again below.
    if (auto ensureErr = initChatLog(ctx, list.convType)) {
      vylog::Warn(ctx, "initChatLog err", ensureErr);
      errors[i] = ensureErr;
      continue;
    }
    pending.push_back(i);
  }
  if (pending.empty()) return errors;
  const std::string space = spaceOf(ctx);
  // Holds a failure of the transaction as a whole; a failure of one list goes to its entry in
  // errors instead.
  Error whole;
  {
    // The connection lives only in this inner block. It is given up before the second loop, where
    // BatchInsertMessageList asks for it again.
    auto w = writing(ctx);
    if (!w) {
      for (size_t i : pending) errors[i] = NotOpen();
      return errors;
    }
    whole = sqlite::InTransaction(*w, [&](sqlite::Conn& c) -> Error {
      for (size_t i : pending) {
        // The list is const but its rows are reached through a pointer, so filling them changes
        // the caller's rows.
        auto& [convType, convId, rows] = lists[i];
        for (auto& row : *rows) fillChatLogConv(space, convType, convId, row);
        if (auto e = c.Exec("SAVEPOINT message_list")) return e;
        Error err = sqlite::InsertRows(c, ChatLogModel(), ChatLogTableName(convType), std::span<const LocalChatLog>(*rows));
        // SQLite ends the whole transaction by itself on some errors, such as a full disk. The
        // savepoint and the earlier lists are then gone, so this must be tested before any
        // rollback to the savepoint, and the error returned sends all lists to the second loop.
        if (!c.InTransaction()) return err ? err : errs::New("the transaction ended with a failed list");
        if (err) {
          // ROLLBACK TO undoes the rows but leaves the savepoint open, so the RELEASE below is
          // needed after a failure as well as after a success. The next list can then open a
          // savepoint of the same name.
          if (auto e = c.Exec("ROLLBACK TO message_list")) return e;
          errors[i] = errs::WrapMsg(err, "BatchInsertMessageList failed");
        }
        if (auto e = c.Exec("RELEASE message_list")) return e;
      }
      // Null commits even when some lists have failed. If the second of three lists cannot be
      // inserted, the first and third are stored and errors[1] alone is set.
      return nullptr;
    });
  }
  if (!whole) return errors;
  for (size_t i : pending) {
    const auto& list = lists[i];
    // Replaces what the transaction recorded for this list, since none of its work was kept.
    // Errors from table creation are untouched, as those lists are not in pending.
    errors[i] = BatchInsertMessageList(ctx, list.convType, list.convId, *list.rows);
  }
  return errors;
}

// ---- updates --------------------------------------------------------------------------------

Error DataBase::UpdateMessage(Ctx ctx, int32_t convType, const std::string& convId, const LocalChatLog& message) {
  auto w = writing(ctx);
  if (!w) return NotOpen();
  auto where = chatLogKeyScope(ctx, convType, convId).And("client_msg_id = ?", {message.ClientMsgID});
  auto n = sqlite::UpdateNonZero(*w, ChatLogModel(), ChatLogTableName(convType), message, where, kChatLogKeyColumns);
  // The count is read only after a successful statement. A failed statement and a missing message
  // look alike to the caller; the cause of the first is in the log.
  if (!n || *n == 0) {
    if (!n) vylog::Warn(ctx, "UpdateMessage failed", n.error());
    return NoUpdate("no update ");
  }
  return nullptr;
}

// A row without a server sequence and without a client message id addresses nothing: the unsent
// messages all share t_seq 0.
Error DataBase::UpdateMessageBySeq(Ctx ctx, int32_t convType, const std::string& convId, const LocalChatLog& message) {
  if (message.Seq <= 0 && message.ClientMsgID.empty()) return nullptr;
  auto w = writing(ctx);
  if (!w) return NotOpen();
  auto where = chatLogScope(ctx, convType, convId).And("t_seq=?", {message.Seq});
  // With Seq 0 and id "m1" the condition becomes t_seq=0 and client_msg_id='m1', which picks that
  // one unsent message. When both values are given, the row must match both.
  if (!message.ClientMsgID.empty()) where.And("client_msg_id=?", {message.ClientMsgID});
  auto n = sqlite::UpdateNonZero(*w, ChatLogModel(), ChatLogTableName(convType), message, where, kChatLogKeyColumns);
  // Unlike UpdateMessage, a statement that matched no row counts as success here.
  return n ? nullptr : errs::WrapMsg(n.error(), "UpdateMessage failed");
}

Error DataBase::UpdateMessageTimeAndStatus(Ctx ctx, int32_t convType, const std::string& convId,
                                           const std::string& clientMsgId, const std::string& serverMsgId,
                                           int64_t sendTime, int32_t status, int64_t tSeq, int64_t uiSeq) {
  std::map<std::string, Value> cols = {
      {"status", int64_t(status)}, {"send_time", sendTime}, {"server_msg_id", serverMsgId}};
  // A sequence of 0 means there is none to record, so the stored one is kept. With tSeq 57 and
  // uiSeq 0, t_seq becomes 57 and ui_seq stays; status, send time and server id are written in any
  // case.
  if (tSeq != 0) cols["t_seq"] = tSeq;
  if (uiSeq != 0) cols["ui_seq"] = uiSeq;
  auto w = writing(ctx);
  if (!w) return NotOpen();
  auto where = chatLogKeyScope(ctx, convType, convId).And("client_msg_id=?", {clientMsgId});
  auto n = sqlite::UpdateColumns(*w, ChatLogModel(), ChatLogTableName(convType), cols, where);
  return n ? nullptr : errs::WrapMsg(n.error(), "UpdateMessageTimeAndStatus failed");
}

Error DataBase::UpdateMsgSenderAvatarAndSenderNickname(Ctx ctx, int32_t convType, const std::string& convId,
                                                       const std::string& sendId, const std::string& avatarText,
                                                       const std::string& nickname) {
  std::map<std::string, Value> cols = {{"sender_nick_name", nickname}};
  // The nickname is rewritten in all of the sender's messages in this conversation, even with an
  // empty one. The avatar columns are touched only when the text yields a reference, so an empty
  // avatar leaves the stored one in place.
  if (auto ref = ParseAvatarJSON(avatarText); !ref.IsEmpty()) {
    cols["provider_id"] = ref.ProviderId;
    cols["object_key"] = ref.ObjectKey;
  }
  auto w = writing(ctx);
  if (!w) return NotOpen();
  auto where = chatLogScope(ctx, convType, convId).And("send_id = ?", {sendId});
  auto n = sqlite::UpdateColumns(*w, ChatLogModel(), ChatLogTableName(convType), cols, where);
  return n ? nullptr : errs::WrapMsg(n.error(), "UpdateMsgSenderAvatarAndSenderNickname failed");
}

// Only the model's columns are accepted, and every value is bound.
Error DataBase::UpdateColumnsMessage(Ctx ctx, int32_t convType, const std::string& convId,
                                     const std::string& clientMsgId, const ColumnMap& columns) {
  std::map<std::string, Value> cols;
  for (const auto& [name, v] : columns) {
    // A column name becomes part of the SQL text and cannot be bound, hence the check. The loop
    // ends before any write, so one unknown name rejects the whole update. sender_face_url is
    // rejected too, as the model does not have it.
    if (!ChatLogModel().def.Column(name))
      return errs::ErrArgs()->WrapMsg("UpdateColumnsMessage: unknown column", {"column", name});
    cols[name] = conv::JsonToValue(v);
  }
  auto w = writing(ctx);
  if (!w) return NotOpen();
  auto where = chatLogKeyScope(ctx, convType, convId).And("client_msg_id = ?", {clientMsgId});
  auto n = sqlite::UpdateColumns(*w, ChatLogModel(), ChatLogTableName(convType), cols, where);
  // A missing message is an error here, as in UpdateMessage, not a silent success.
  if (!n || *n == 0) {
    if (!n) vylog::Warn(ctx, "UpdateColumnsMessage failed", n.error());
    return NoUpdate();
  }
  return nullptr;
}

// ---- reads ----------------------------------------------------------------------------------

Result<LocalChatLog> DataBase::GetMessage(Ctx ctx, int32_t convType, const std::string& convId,
                                          const std::string& clientMsgId) {
  PC_ENSURE_TABLE(PC_AS_UNEXPECTED);
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto row = sqlite::First(*r, ChatLogModel(), ChatLogTableName(convType),
                           chatLogKeyScope(ctx, convType, convId).And("client_msg_id = ?", {clientMsgId}));
  // A message that does not exist arrives here as an error too, so absence is not an empty value
  // but a failed Result.
  if (!row) return std::unexpected(errs::WrapMsg(row.error(), "GetMessage failed"));
  return row;
}

Result<LocalChatLog> DataBase::GetMessageBySeq(Ctx ctx, int32_t convType, const std::string& convId, int64_t seq) {
  PC_ENSURE_TABLE(PC_AS_UNEXPECTED);
  // Unsent messages share sequence 0, so a lookup by it could return any one of them. The answer
  // is "not found" without a query.
  if (seq <= 0) return std::unexpected(errs::WrapMsg(sqlite::ErrNotFound(), "GetMessage failed"));
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto row = sqlite::First(*r, ChatLogModel(), ChatLogTableName(convType),
                           chatLogScope(ctx, convType, convId).And("t_seq = ?", {seq}));
  if (!row) return std::unexpected(errs::WrapMsg(row.error(), "GetMessage failed"));
  return row;
}

Result<std::vector<LocalChatLog>> DataBase::GetMessagesByClientMsgIDs(Ctx ctx, int32_t convType,
                                                                      const std::string& convId,
                                                                      const std::vector<std::string>& clientMsgIds) {
  PC_ENSURE_TABLE(PC_AS_UNEXPECTED);
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // "+send_time": the few rows found by key are sorted; ordering by the column itself would let the
  // planner walk the conversation's send-time index instead, reading its whole history.
  auto rows = sqlite::Find(*r, ChatLogModel(), ChatLogTableName(convType),
                           chatLogKeyScope(ctx, convType, convId).And(sqlite::In("client_msg_id", clientMsgIds)),
                           sqlite::Page{"+send_time DESC", -1, 0});
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "GetMessagesByClientMsgIDs error"));
  return rows;
}

Result<std::vector<LocalChatLog>> DataBase::GetMessagesBySeqs(Ctx ctx, int32_t convType, const std::string& convId,
                                                              const std::vector<int64_t>& seqs) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // "+send_time" as above: the few rows are found through the conversation's sequence index, not by
  // walking its whole history in send-time order.
  auto rows = sqlite::Find(*r, ChatLogModel(), ChatLogTableName(convType),
                           chatLogScope(ctx, convType, convId).And(sqlite::In("t_seq", seqs)),
                           sqlite::Page{"+send_time DESC", -1, 0});
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "GetMessagesBySeqs error"));
  return rows;
}

namespace {

// A message list's page: in send order (sequence and client id break ties) from its start, `count`
// rows (all when negative).
Page messageListPage(int count, bool isAsc) {
  // A count of 0 asks for no rows, while a negative one becomes -1, which SQLite reads as no
  // limit.
  return Page{isAsc ? "send_time ASC, t_seq ASC, client_msg_id ASC" : "send_time DESC, t_seq DESC, client_msg_id DESC",
              count < 0 ? -1 : int64_t(count), 0};
}

}  // namespace

// Keyset paging over one strict total order (send_time, t_seq, client_msg_id), used both in the
// ORDER BY and, as a row value, in the start condition, so no row repeats or goes missing across
// pages and the conversation index seeks to the start point.
Result<std::vector<LocalChatLog>> DataBase::GetMessageList(Ctx ctx, int32_t convType, const std::string& convId,
                                                           int count, int64_t startTime, int64_t startSeq,
                                                           const std::string& startClientMsgId, bool isAsc) {
  PC_ENSURE_TABLE(PC_AS_UNEXPECTED);
  auto where = chatLogScope(ctx, convType, convId);
  // Without a start time the page begins at the end of the order: the newest message, or the
  // oldest when ascending. From a start of (1000, 5, "b") going down, (1000, 5, "a") is returned,
  // but neither (1000, 6, "a") nor the start message itself, as the comparison is strict.
  if (startTime > 0) {
    where.And(std::string("(send_time, t_seq, client_msg_id) ") + (isAsc ? ">" : "<") + " (?, ?, ?)",
              {startTime, startSeq, startClientMsgId});
  }
  const Page page = messageListPage(count, isAsc);
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto rows = sqlite::Find(*r, ChatLogModel(), ChatLogTableName(convType), where, page);
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "GetMessageList failed"));
  return rows;
}

Result<std::vector<LocalChatLog>> DataBase::GetMessageListFromMessage(Ctx ctx, int32_t convType,
                                                                      const std::string& convId, int count,
                                                                      const std::string& startClientMsgId,
                                                                      bool isAsc) {
  PC_ENSURE_TABLE(PC_AS_UNEXPECTED);
  const std::string table = sqlite::Quote(ChatLogTableName(convType));
  // Finds the start message inside the statement, which spares a separate read of its time and
  // sequence. If it is not stored, the subquery gives NULLs, the comparison is never true and the
  // page is empty.
  const Where start = chatLogKeyScope(ctx, convType, convId).And("client_msg_id = ?", {startClientMsgId});
  auto where = chatLogScope(ctx, convType, convId);
  where.And(std::string("(send_time, t_seq, client_msg_id) ") + (isAsc ? ">" : "<") +
                " (SELECT send_time, t_seq, client_msg_id FROM " + table + start.Clause() + ")",
            start.args);
  const Page page = messageListPage(count, isAsc);
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto rows = sqlite::Find(*r, ChatLogModel(), ChatLogTableName(convType), where, page);
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "GetMessageList failed"));
  return rows;
}

namespace {

// The conversation row's sequences, the newest stored sequence and the messages at up to three
// sequences, as one row per message found (one row of NULL message columns when none is). Each
// message is found by its own equality seek, one row each as a read by sequence finds one: an OR of
// the three would let the planner walk the whole conversation.
std::string HistoryCursorSql(const std::string& table) {
  // Yields the row id of one message, or NULL when there is none. A NULL in the IN list below
  // matches nothing, so a sequence that is absent or not stored simply adds no row.
  const auto at = [&](const char* seq) {
    return "(SELECT rowid FROM " + table + " WHERE space_id = ?1 AND conv_id = ?2 AND t_seq = " + seq + " LIMIT 1)";
  };
  // The one-row subselect at the start of the joins guarantees a result row even if neither the
  // conversation nor a message is stored, so the newest stored sequence is still reported. If two
  // of the three sequences are equal, IN matches that message once. GetHistoryCursorRows reads the
  // columns by position, so both must change together.
  return "SELECT c.conv_id IS NOT NULL, IFNULL(c.max_t_seq, 0), IFNULL(c.last_msg_send_time, 0), "
         "IFNULL(c.join_t_seq, 0), IFNULL(c.self_clear_t_seq, 0), IFNULL(c.sys_clear_t_seq, 0), "
         "(SELECT IFNULL(max(t_seq), 0) FROM " + table + " WHERE space_id = ?1 AND conv_id = ?2), "
         "m.t_seq, m.send_time, m.client_msg_id, m.attached_info "
         "FROM (SELECT 1) AS one "
         "LEFT JOIN " + sqlite::Quote(LocalConversation::TableName()) +
         " AS c ON c.space_id = ?1 AND c.conv_id = ?2 AND c.conv_type = ?3 "
         "LEFT JOIN " + table + " AS m ON m.rowid IN (" + at("?4") + ", " + at("?5") + ", " + at("c.max_t_seq") + ") "
         "ORDER BY m.t_seq";
}

// A comparison with NULL is never true, so a sequence of 0 or less finds nothing instead of one of
// the unsent messages stored with 0.
Value PositiveSeqOrNull(int64_t seq) { return seq > 0 ? Value(seq) : Value(nullptr); }

}  // namespace

Result<db_interface::HistoryCursorRows> DataBase::GetHistoryCursorRows(Ctx ctx, int32_t convType,
                                                                       const std::string& convId, int64_t seq,
                                                                       int64_t belowSeq) {
  PC_ENSURE_TABLE(PC_AS_UNEXPECTED);
  // The space rule of chatLogScope, repeated because this statement uses numbered parameters: ?1
  // space, ?2 conversation, ?3 type, ?4 and ?5 the two sequences. The order of args must keep to
  // that.
  std::string space = convType == kMemoConvType ? std::string(kMainSpace) : spaceOf(ctx);
  const Values args{std::move(space), convId, int64_t(convType), PositiveSeqOrNull(seq), PositiveSeqOrNull(belowSeq)};
  db_interface::HistoryCursorRows out;
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto err = r->Query(HistoryCursorSql(sqlite::Quote(ChatLogTableName(convType))), args,
                      [&](const sqlite::Row& row) -> Error {
                        // Runs once per result row. The conversation's values are the same in each
                        // of them, so assigning them again changes nothing; only the message
                        // columns differ.
                        out.convFound = row.Int(0) != 0;
                        out.maxTSeq = row.Int(1);
                        out.lastSendTime = row.Int(2);
                        out.joinTSeq = row.Int(3);
                        out.selfClearTSeq = row.Int(4);
                        out.sysClearTSeq = row.Int(5);
                        out.localMax = row.Int(6);
                        // Column 7 is the message's sequence. NULL there marks the row that
                        // carries no message, and out.messages then stays empty.
                        if (row.IsNull(7)) return nullptr;
                        // Rows arrive in ascending sequence. For seq 30, belowSeq 10 and a
                        // conversation maximum of 50 the list holds 10, 30 and 50, less those not
                        // stored locally.
                        out.messages.push_back({row.Int(7), row.Int(8), row.Text(9), row.Text(10)});
                        return nullptr;
                      });
  if (err) return std::unexpected(errs::WrapMsg(err, "GetHistoryCursorRows failed"));
  return out;
}

Result<std::vector<LocalChatLog>> DataBase::GetLatestActiveMessage(Ctx ctx, int32_t convType,
                                                                   const std::string& convId, bool isAsc) {
  PC_ENSURE_TABLE(PC_AS_UNEXPECTED);
  // Leaves out deleted and abnormal messages, those of kind 1 and the revoke notices.
  // GetLatestActiveMessages repeats this condition as text of its own, so a change to one must be
  // made in the other, or a conversation could show a different latest message depending on which
  // is called.
  auto where = chatLogScope(ctx, convType, convId)
                   .And("status NOT IN (?,?)", {int64_t(kStatusDeleted), int64_t(kStatusAbnormal)})
                   .And("msg_kind != ?", {int64_t(1)})
                   .And("NOT (content_type = ? AND msg_from = ?)", {int64_t(kRevokeNotice), int64_t(kRevokeOrigin)});
  // At most eight messages are returned, so the caller gets a few candidates rather than just one.
  Page page{isAsc ? "send_time ASC, t_seq ASC" : "send_time DESC, t_seq DESC", 8, 0};
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto rows = sqlite::Find(*r, ChatLogModel(), ChatLogTableName(convType), where, page);
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "GetLatestActiveMessage failed"));
  return rows;
}

// One statement for any number of conversations: each id of the JSON array walks its conversation's
// send-time index from the newest row down to the first that may be shown, the row
// GetLatestActiveMessage would read first.
Result<std::vector<LocalChatLog>> DataBase::GetLatestActiveMessages(Ctx ctx, int32_t convType,
                                                                    const std::vector<std::string>& convIds) {
  if (convIds.empty()) return std::vector<LocalChatLog>{};
  PC_ENSURE_TABLE(PC_AS_UNEXPECTED);
  const std::string table = ChatLogTableName(convType);
  std::string space = convType == kMemoConvType ? std::string(kMainSpace) : spaceOf(ctx);
  // Yields one row id per conversation. A conversation with nothing to show gives NULL and so no
  // row, and an id listed twice gives its message once.
  const std::string newestShown =
      "rowid IN (SELECT (SELECT m.rowid FROM `" + table +
      "` AS m WHERE m.space_id = ? AND m.conv_id = ids.value AND m.status NOT IN (?,?) AND m.msg_kind != ? "
      "AND NOT (m.content_type = ? AND m.msg_from = ?) ORDER BY m.send_time DESC, m.t_seq DESC LIMIT 1) "
      "FROM json_each(?) AS ids)";
  // The values follow the order of the question marks in the text: space, the two statuses, the
  // kind, the content type, the origin, and last the JSON array of ids.
  auto where = Where().And(newestShown, {std::move(space), int64_t(kStatusDeleted), int64_t(kStatusAbnormal),
                                         int64_t(1), int64_t(kRevokeNotice), int64_t(kRevokeOrigin),
                                         nlohmann::json(convIds).dump()});
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // No order is asked for and conversations can be absent from the result, so match rows to
  // conversations by ConvId, not by position.
  auto rows = sqlite::Find(*r, ChatLogModel(), table, where);
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "GetLatestActiveMessages failed"));
  return rows;
}

Result<std::optional<LocalChatLog>> DataBase::GetLatestValidServerMessage(Ctx ctx, int32_t convType,
                                                                          const std::string& convId, int64_t sendTime,
                                                                          bool earlier) {
  // Finds the nearest message on one side of sendTime that has a server sequence; unsent ones have
  // t_seq 0 and are left out. With messages at 100, 200 and 300 and sendTime 200, earlier gives
  // 100 and later gives 300: a message at exactly 200 is not returned.
  auto where = chatLogScope(ctx, convType, convId)
                   .And(std::string("send_time ") + (earlier ? "<" : ">") + " ? AND t_seq != ?", {sendTime, int64_t(0)});
  Page page{earlier ? "send_time DESC, client_msg_id ASC" : "send_time ASC, client_msg_id ASC", 1, 0};
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto rows = sqlite::Find(*r, ChatLogModel(), ChatLogTableName(convType), where, page);
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "GetLatestValidServerMessage failed"));
  // Having no such message is a normal answer, given as an empty optional and not as an error.
  if (rows->empty()) return std::optional<LocalChatLog>();
  return std::optional<LocalChatLog>(std::move(rows->front()));
}

Result<std::vector<LocalChatLog>> DataBase::GetUnreadMessage(Ctx ctx, int32_t convType, const std::string& convId) {
  // Unread means sent by someone other than the logged-in user and not yet marked. Status is not
  // tested, so rows marked deleted are included.
  auto where = chatLogScope(ctx, convType, convId).And("send_id != ? AND read_receipt = ?", {loginUserID_, int64_t(0)});
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto rows = sqlite::Find(*r, ChatLogModel(), ChatLogTableName(convType), where, {}, /*traceAlways=*/true);
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "GetMessageList failed"));
  return rows;
}

Result<std::vector<LocalChatLog>> DataBase::SearchAllMessageByContentType(Ctx ctx, int32_t convType,
                                                                          const std::string& convId,
                                                                          int32_t contentType) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // Unlike the searches below, this sets no limit on status or time and asks for no order.
  return sqlite::Find(*r, ChatLogModel(), ChatLogTableName(convType),
                      chatLogScope(ctx, convType, convId).And("content_type = ?", {int64_t(contentType)}));
}

// ---- searches -------------------------------------------------------------------------------

namespace {

Where SearchWhere(Where scope, const std::vector<int32_t>& contentTypes, const std::vector<std::string>& senderIds,
                  const std::vector<std::string>& keywords, int32_t matchMode, int64_t startTime, int64_t endTime) {
  // BETWEEN includes both ends and the bounds are used as given, so an end time of 0 does not mean
  // "open": it would leave out all messages with a positive send time.
  scope.And("send_time BETWEEN ? AND ?", {startTime, endTime})
      .And("status <= ?", {int64_t(kSearchableStatusMax)})
      .And(sqlite::In("content_type", std::vector<int64_t>(contentTypes.begin(), contentTypes.end())))
      .And(KeywordCondition(keywords, matchMode));
  // No senders means any sender, so the condition is added only when there are some.
  if (!senderIds.empty()) scope.And(sqlite::In("send_id", senderIds));
  return scope;
}

}  // namespace

Result<std::vector<LocalChatLog>> DataBase::SearchMessageByContentType(
    Ctx ctx, const std::vector<int32_t>& contentTypes, const std::vector<std::string>& senderIds, int32_t convType,
    const std::string& convId, int64_t startTime, int64_t endTime, int offset, int count) {
  // The empty keyword list makes KeywordCondition return an empty condition, so the mode of 0 has
  // no effect.
  auto where = SearchWhere(chatLogScope(ctx, convType, convId), contentTypes, senderIds, {}, 0, startTime, endTime);
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // A negative count lifts the limit and a negative offset starts at the first row. A count of 0
  // stays 0 and returns nothing.
  auto rows = sqlite::Find(*r, ChatLogModel(), ChatLogTableName(convType), where,
                           Newest(count < 0 ? -1 : count, std::max(0, offset)));
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "SearchMessage failed"));
  return rows;
}

Result<std::vector<LocalChatLog>> DataBase::SearchMessageByKeyword(
    Ctx ctx, const std::vector<int32_t>& contentTypes, const std::vector<std::string>& senderIds,
    const std::vector<std::string>& keywords, int32_t keywordMatchMode, int32_t convType, const std::string& convId,
    int64_t startTime, int64_t endTime, int offset, int count) {
  auto where = SearchWhere(chatLogScope(ctx, convType, convId), contentTypes, senderIds, keywords, keywordMatchMode,
                           startTime, endTime);
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // Paging works as in SearchMessageByContentType; the offset counts matches, newest first, after
  // all conditions have been applied.
  auto rows = sqlite::Find(*r, ChatLogModel(), ChatLogTableName(convType), where,
                           Newest(count < 0 ? -1 : count, std::max(0, offset)));
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "SearchMessage failed"));
  return rows;
}

Result<std::vector<LocalChatLog>> DataBase::SearchMessageByContentTypeAndKeyword(
    Ctx ctx, const std::vector<int32_t>& contentTypes, int32_t convType, const std::string& convId,
    const std::vector<std::string>& senderIds, const std::vector<std::string>& keywords, int32_t keywordMatchMode,
    int64_t startTime, int64_t endTime) {
  auto where = SearchWhere(chatLogScope(ctx, convType, convId), contentTypes, senderIds, keywords, keywordMatchMode,
                           startTime, endTime);
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // No limit and no offset: all matches are loaded into memory at once, newest first.
  auto rows = sqlite::Find(*r, ChatLogModel(), ChatLogTableName(convType), where, Newest());
  if (!rows) return std::unexpected(errs::WrapMsg(rows.error(), "SearchMessage failed"));
  return rows;
}

// ---- read marks -----------------------------------------------------------------------------

Result<int64_t> DataBase::MarkConversationMessageAsReadDB(Ctx ctx, int32_t convType, const std::string& convId,
                                                          const std::vector<std::string>& clientMsgIds) {
  const std::string table = ChatLogTableName(convType);
  auto w = writing(ctx);
  if (!w) return std::unexpected(NotOpen());
  int64_t marked = 0;
  auto err = sqlite::InTransaction(*w, [&](sqlite::Conn& c) -> Error {
    // Read and written in one transaction, so the attached text that gets the mark is still the
    // stored one when it is written back. The user's own messages are left out. Messages already
    // read are included and receive the new read time.
    auto rows = sqlite::Find(c, ChatLogModel(), table,
                             chatLogKeyScope(ctx, convType, convId)
                                 .And(sqlite::In("client_msg_id", clientMsgIds))
                                 .And("send_id != ?", {loginUserID_}));
    if (!rows) return errs::WrapMsg(rows.error(), "MarkConversationMessageAsReadDB failed");
    // Taken once, so all messages of the batch carry the same read time.
    const int64_t now = nowMs();
    for (auto& row : *rows) {
      row.AttachedInfo = WithHasReadTime(row.AttachedInfo, now);
      // The update below names its columns itself; this assignment only makes the logged row match
      // what was to be written.
      row.ReadReceipt = true;
      auto n = sqlite::UpdateColumns(c, ChatLogModel(), table,
                                     {{"read_receipt", int64_t(1)}, {"attached_info", row.AttachedInfo}},
                                     chatLogKeyScope(ctx, convType, convId).And("client_msg_id = ?", {row.ClientMsgID}));
      if (!n) {
        // A cancelled context ends the whole batch: the transaction rolls back.
        if (auto reason = c.InterruptReason()) return reason;
        // A failure of a single message is logged and the loop goes on, so the others are still
        // marked. The replace handler keeps dump from throwing on invalid UTF-8 in a message text.
        vylog::Error(
            ctx, "MarkConversationMessageAsReadDB failed", n.error(),
            {"msg", nlohmann::json::parse(model_struct::ToJson(ChatLogModel(), row)
                                              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))});
        continue;
      }
      // Counts the updates that succeeded: for three ids, one of them the user's own message, the
      // result is 2.
      ++marked;
    }
    return nullptr;
  });
  if (err) return std::unexpected(err);
  return marked;
}

Result<int64_t> DataBase::MarkConversationAllMessageAsRead(Ctx ctx, int32_t convType, const std::string& convId) {
  auto w = writing(ctx);
  if (!w) return std::unexpected(NotOpen());
  // Sets the flag alone: hasReadTime is not written here, unlike when marking by id. The test for
  // 0 leaves read messages out, so the count covers newly marked ones only.
  auto n = sqlite::UpdateColumns(
      *w, ChatLogModel(), ChatLogTableName(convType), {{"read_receipt", int64_t(1)}},
      chatLogScope(ctx, convType, convId).And("send_id != ? AND read_receipt == ?", {loginUserID_, int64_t(0)}));
  // With nothing left to mark the result is a "no update" error and not 0, so a caller must be
  // ready for it in a conversation that is already read.
  if (!n || *n == 0) {
    if (!n) vylog::Warn(ctx, "MarkConversationAllMessageAsRead failed", n.error());
    return std::unexpected(NoUpdate());
  }
  return *n;
}

// ---- deletes --------------------------------------------------------------------------------

Error DataBase::DeleteConversationAllMessages(Ctx ctx, int32_t convType, const std::string& convId) {
  auto w = writing(ctx);
  if (!w) return NotOpen();
  // Removes the rows for good, so the sequence maxima below fall back to 0 for this conversation.
  auto n = sqlite::Delete(*w, ChatLogTableName(convType), chatLogScope(ctx, convType, convId));
  return n ? nullptr : errs::WrapMsg(n.error(), "DeleteConversationAllMessages failed");
}

Error DataBase::MarkDeleteConversationAllMessages(Ctx ctx, int32_t convType, const std::string& convId) {
  auto w = writing(ctx);
  if (!w) return NotOpen();
  // Changes the status and keeps the rows. They still count towards the sequence maxima and can
  // still be read by id, while searches and latest-message reads skip them.
  auto n = sqlite::UpdateColumns(*w, ChatLogModel(), ChatLogTableName(convType), {{"status", int64_t(kStatusDeleted)}},
                                 chatLogScope(ctx, convType, convId));
  return n ? nullptr : errs::WrapMsg(n.error(), "DeleteConversationAllMessages failed");
}

Error DataBase::DeleteConversationMsgs(Ctx ctx, int32_t convType, const std::string& convId,
                                       const std::vector<std::string>& clientMsgIds) {
  auto w = writing(ctx);
  if (!w) return NotOpen();
  // The full key scope lets each id be sought in the primary key. Ids that are not stored are no
  // error.
  auto n = sqlite::Delete(*w, ChatLogTableName(convType),
                          chatLogKeyScope(ctx, convType, convId).And(sqlite::In("client_msg_id", clientMsgIds)));
  return n ? nullptr : errs::WrapMsg(n.error(), "DeleteConversationMsgs failed");
}

// Sequences of 0 or less name no message (every unsent message has t_seq 0) and are dropped.
Error DataBase::DeleteConversationMsgsBySeqs(Ctx ctx, int32_t convType, const std::string& convId,
                                             const std::vector<int64_t>& seqs) {
  std::vector<int64_t> valid;
  for (auto s : seqs)
    if (s > 0) valid.push_back(s);
  auto w = writing(ctx);
  if (!w) return NotOpen();
  // Goes by t_seq through the sequence index of the conversation. As in the other deletes, the
  // number of removed rows is not reported.
  auto n = sqlite::Delete(*w, ChatLogTableName(convType),
                          chatLogScope(ctx, convType, convId).And(sqlite::In("t_seq", valid)));
  return n ? nullptr : errs::WrapMsg(n.error(), "DeleteConversationMsgs failed");
}

// ---- sequence maxima ------------------------------------------------------------------------

namespace {

// The expression goes into the statement as it stands, so pass fixed text. Callers wrap max in
// IFNULL, because max over no rows is NULL and an empty conversation should give 0.
Result<int64_t> MaxOf(sqlite::Conn& c, const char* expr, const std::string& table, const Where& w) {
  return sqlite::QueryInt(c, std::string("SELECT ") + expr + " FROM " + sqlite::Quote(table) + w.Clause(), w.args);
}

}  // namespace

Result<int64_t> DataBase::GetConversationNormalMsgSeq(Ctx ctx, int32_t convType, const std::string& convId) {
  PC_ENSURE_TABLE(PC_AS_UNEXPECTED);
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // All stored messages of the conversation count, whatever their status or sender.
  auto v = MaxOf(*r, "IFNULL(max(t_seq),0)", ChatLogTableName(convType), chatLogScope(ctx, convType, convId));
  if (!v) return std::unexpected(errs::WrapMsg(v.error(), "GetConversationNormalMsgSeq"));
  return v;
}

Result<int64_t> DataBase::GetConversationNormalMsgUiSeq(Ctx ctx, int32_t convType, const std::string& convId) {
  PC_ENSURE_TABLE(PC_AS_UNEXPECTED);
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // The same maximum over the display sequence, the numbering that the personal watermark of a
  // conversation also uses.
  auto v = MaxOf(*r, "IFNULL(max(ui_seq),0)", ChatLogTableName(convType), chatLogScope(ctx, convType, convId));
  if (!v) return std::unexpected(errs::WrapMsg(v.error(), "GetConversationNormalMsgUiSeq"));
  return v;
}

Result<int64_t> DataBase::CheckConversationNormalMsgSeq(Ctx ctx, int32_t convType, const std::string& convId) {
  const std::string table = ChatLogTableName(convType);
  // A table that is not known yet answers 0 and is not created, so this check never writes.
  // GetConversationNormalMsgSeq would create it first.
  if (!tableChecker_.HasTable(table)) return int64_t(0);
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  auto v = MaxOf(*r, "IFNULL(max(t_seq),0)", table, chatLogScope(ctx, convType, convId));
  if (!v) return std::unexpected(errs::Wrap(v.error()));
  return v;
}

Result<int64_t> DataBase::GetConversationPeerNormalMsgSeq(Ctx ctx, int32_t convType, const std::string& convId) {
  PC_ENSURE_TABLE(PC_AS_UNEXPECTED);
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  // Leaves out the user's own messages: with own messages up to 20 and the last one from someone
  // else at 17, the result is 17.
  auto v = MaxOf(*r, "IFNULL(max(t_seq),0)", ChatLogTableName(convType),
                 chatLogScope(ctx, convType, convId).And("send_id != ?", {loginUserID_}));
  if (!v) return std::unexpected(errs::WrapMsg(v.error(), "GetConversationPeerNormalMsgSeq"));
  return v;
}

}  // namespace pc::db
