// A message's local extension changed in place: read, changed and written back in one transaction
// on the write connection, with the copy kept in the conversation's latest-message preview, so two
// writers of one message never lose each other's keys.
#include <nlohmann/json.hpp>

#include "pkg/db/conversation_support.h"
#include "pkg/db/database.h"
#include "pkg/db/sqlite/tx.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::db {
namespace {

// The preview text with its "localEx" replaced when it is the preview of that message; none when it
// is another message's or no JSON object.
std::optional<std::string> previewWithLocalEx(const std::string& lastMessage, const std::string& clientMsgId,
                                              const std::string& localEx) {
  auto obj = jsonx::ParseTree<nlohmann::ordered_json>(lastMessage);
  if (!obj.is_object()) return std::nullopt;
  auto id = obj.find("clientMsgID");
  if (id == obj.end() || !id->is_string() || id->get_ref<const std::string&>() != clientMsgId) return std::nullopt;
  if (localEx.empty()) obj.erase("localEx");
  else obj["localEx"] = localEx;
  return obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<db_interface::LocalExChangeOutcome> DataBase::MutateMessageLocalEx(Ctx ctx, int32_t convType,
                                                                         const std::string& convId,
                                                                         const std::string& clientMsgId,
                                                                         const db_interface::LocalExChange& change,
                                                                         const ColumnMap& alsoSet) {
  std::map<std::string, sqlite::Value> extra;
  for (const auto& [name, v] : alsoSet) {
    if (name == "local_ex" || !LocalChatLog::Meta().def.Column(name)) {
      return std::unexpected(errs::ErrArgs()->WrapMsg("MutateMessageLocalEx: column not allowed", {"column", name}));
    }
    extra[name] = conv::JsonToValue(v);
  }
  if (auto err = initChatLog(ctx, convType)) return std::unexpected(err);
  auto w = writing(ctx);
  if (!w) return std::unexpected(NotOpen());
  const std::string table = ChatLogTableName(convType);
  const sqlite::Where where = chatLogScope(ctx, convType, convId).And("client_msg_id = ?", {clientMsgId});
  const sqlite::Where convRow = convWhere(ctx, convId, convType);
  db_interface::LocalExChangeOutcome outcome;
  auto err = sqlite::InTransaction(*w, [&](sqlite::Conn& c) -> Error {
    auto found = sqlite::First(c, LocalChatLog::Meta(), table, where);
    if (!found) return errs::WrapMsg(found.error(), "MutateMessageLocalEx: message not found");
    outcome.before = found->LocalEx;
    std::optional<std::string> next = change ? change(*found) : std::nullopt;
    outcome.changed = next && *next != outcome.before;
    outcome.after = outcome.changed ? std::move(*next) : outcome.before;
    std::map<std::string, sqlite::Value> cols = extra;
    if (outcome.changed) cols["local_ex"] = outcome.after;
    if (cols.empty()) return nullptr;
    auto n = sqlite::UpdateColumns(c, LocalChatLog::Meta(), table, cols, where);
    if (!n) return errs::WrapMsg(n.error(), "MutateMessageLocalEx failed");
    if (!outcome.changed) return nullptr;
    auto conv = sqlite::First(c, conv::M(), conv::kTable, convRow);
    if (!conv) return nullptr;  // a message without its conversation row has no preview to keep in step
    if (auto preview = previewWithLocalEx(conv->LastMessage, clientMsgId, outcome.after)) {
      auto m = sqlite::UpdateColumns(c, conv::M(), conv::kTable, {{"last_message", *preview}}, convRow);
      if (!m) return errs::WrapMsg(m.error(), "MutateMessageLocalEx preview failed");
      outcome.previewChanged = true;
    }
    return nullptr;
  });
  if (err) return std::unexpected(err);
  return outcome;
}

}  // namespace pc::db
