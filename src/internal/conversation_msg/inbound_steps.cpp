/*
 * Provides fallbacks for a table of replaceable message-handling callbacks, so that code holding a
 * completed table can call each slot without testing it first. DefaultInboundSteps builds the
 * whole table: the two batch writers go straight to the engine's database, and the other steps
 * log, do nothing or return neutral values. WithDefaults takes a caller's table, keeps what is set
 * and moves a fallback into each empty slot. No state is kept between calls; the engine and the
 * context arrive as arguments.
 */
#include "internal/conversation_msg/inbound_steps.h"

#include "internal/conversation_msg/conversation.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// Tries one batch write per conversation and goes over to single inserts when that fails, so one
// bad row does not cost its neighbours. Row failures are logged, not returned: apart from a
// missing database the result is success, so it does not tell the caller which rows were stored.
errs::Error insertStraight(Conversation& engine, const ccontext::ContextPtr& ctx, MessageBatch& batch) {
  const auto& db = engine.GetDataBase();
  if (!db) return ErrDatabaseNotReady();
  for (auto& [key, rows] : batch) {
    if (rows.empty()) continue;
    if (auto err = db->BatchInsertMessageList(ctx.get(), key.ConvType, key.ConvId, rows)) {
      vylog::Error(ctx.get(), "BatchInsertMessageList detail err:", err,
                   {"convId", key.ConvId, "messages", rows.size()});
      for (auto& row : rows) {
        if (auto e = db->InsertMessage(ctx.get(), key.ConvType, key.ConvId, row)) {
          vylog::Error(ctx.get(), "InsertMessage err", e, {"convId", key.ConvId, "message", row.ClientMsgID});
        }
      }
    }
  }
  return nullptr;
}

// Writes row by row and stops at the first failure. Rows written before it are not undone here,
// and the conversations after it in the map are not reached.
errs::Error updateStraight(Conversation& engine, const ccontext::ContextPtr& ctx, MessageBatch& batch) {
  const auto& db = engine.GetDataBase();
  if (!db) return ErrDatabaseNotReady();
  for (auto& [key, rows] : batch) {
    for (const auto& row : rows) {
      if (auto err = db->UpdateMessage(ctx.get(), key.ConvType, key.ConvId, row)) {
        return errs::WrapMsg(err, "BatchUpdateMessageList failed");
      }
    }
  }
  return nullptr;
}

}  // namespace

InboundSteps DefaultInboundSteps() {
  InboundSteps s;
  s.doRevokeMsg = [](Conversation&, const ccontext::ContextPtr& ctx, const InboundSteps::Wire& msg) -> errs::Error {
    vylog::Debug(ctx.get(), "revoke notification without a handler", {"clientMsgID", msg.ClientMsgID});
    return nullptr;
  };
  s.doDeleteMsgs = [](Conversation&, const ccontext::ContextPtr& ctx, const InboundSteps::Wire& msg) -> errs::Error {
    vylog::Debug(ctx.get(), "delete notification without a handler", {"clientMsgID", msg.ClientMsgID});
    return nullptr;
  };
  s.maybeFillSelfCmdBeforeApply = [](Conversation&, const ccontext::ContextPtr&, const std::string&,
                                     protocol::sdkws::PullMsgs&) {};
  s.applySelfCmdSyncIfNeeded = [](Conversation&, const ccontext::ContextPtr&, const std::string&,
                                  sdk_struct::MsgStruct&) {};
  s.isSelfCmdPayload = [](const sdk_struct::MsgStruct&) { return false; };
  s.applyRevokeCommand = [](Conversation&, const ccontext::ContextPtr&, int32_t, const std::string&,
                            const InboundSteps::Wire&) -> errs::Error { return nullptr; };
  s.handleExceptionMessage = [](Conversation&, const ccontext::ContextPtr&, InboundSteps::Row&) {};
  s.faceURLAndNicknameHandle = [](Conversation&, const ccontext::ContextPtr&, int32_t, const std::string&,
                                  std::vector<InboundSteps::Row> own, std::vector<InboundSteps::Row> others) {
    // The own rows must come first in the result; the sender fields of both lists pass through
    // unchanged.
    own.insert(own.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
    return own;
  };
  s.batchUpdateMessageList = updateStraight;
  s.batchInsertMessageList = insertStraight;
  return s;
}

// A step added to InboundSteps needs a default above and a fill line here, because calling an
// empty std::function throws std::bad_function_call.
InboundSteps WithDefaults(InboundSteps steps) {
  InboundSteps d = DefaultInboundSteps();
  auto fill = [](auto& mine, auto& fallback) {
    if (!mine) mine = std::move(fallback);
  };
  fill(steps.doRevokeMsg, d.doRevokeMsg);
  fill(steps.doDeleteMsgs, d.doDeleteMsgs);
  fill(steps.maybeFillSelfCmdBeforeApply, d.maybeFillSelfCmdBeforeApply);
  fill(steps.applySelfCmdSyncIfNeeded, d.applySelfCmdSyncIfNeeded);
  fill(steps.isSelfCmdPayload, d.isSelfCmdPayload);
  fill(steps.applyRevokeCommand, d.applyRevokeCommand);
  fill(steps.handleExceptionMessage, d.handleExceptionMessage);
  fill(steps.faceURLAndNicknameHandle, d.faceURLAndNicknameHandle);
  fill(steps.batchUpdateMessageList, d.batchUpdateMessageList);
  fill(steps.batchInsertMessageList, d.batchInsertMessageList);
  return steps;
}

}  // namespace pc::conversation_msg
