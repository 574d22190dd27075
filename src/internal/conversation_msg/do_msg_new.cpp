// Incoming message batches ("newMsgCome"): the entry and Phase A, which sorts every message of
// the batch without the conversation-sync lock.
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "internal/conversation_msg/incoming_batch.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/converter.h"
#include "pkg/db/db_interface/db_interface.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// Takes a batch of incoming messages from the posted command to rows ready for the database.
// doMsgNew works on a copy of the messages and passes one Batch through three steps: collect
// decrypts and sorts them into inserts, updates, conversation rows and a report list,
// prefetchServerRows fetches conversations not stored locally, and commit writes and announces the
// result. The order is fixed, because each step reads what an earlier one left in the Batch.
constexpr int32_t kRevokeNoticeType = 2101;
constexpr int32_t kSystemMsgFrom = 200;
constexpr int32_t kCommandMsgKind = 1;

// The five switches of a message; an absent key counts as true.
struct MsgOptions {
  bool history = true;
  bool unreadCount = true;
  bool conversationUpdate = true;
  bool notPrivate = true;
  bool senderConversationUpdate = true;
};

MsgOptions readMsgOptions(const protocol::sdkws::MsgData& wire) {
  auto get = [&](const char* key) {
    auto it = wire.Options.find(key);
    return it == wire.Options.end() ? true : it->second;
  };
  return {get("history"), get("unreadCount"), get("conversationUpdate"), get("notPrivate"),
          get("senderConversationUpdate")};
}

// The update row of a stored message: the incoming one keeping the stored identifier and LocalEx.
model_struct::LocalChatLog storedRowMerge(const sdk_struct::MsgStruct& msg, const model_struct::LocalChatLog& stored) {
  model_struct::LocalChatLog row = converter::MsgStructToLocalChatLog(msg);
  row.ClientMsgID = stored.ClientMsgID;
  row.LocalEx = stored.LocalEx;
  return row;
}

// Takes out of the list every message whose client id this conversation already had in the batch.
// A message can come twice within one batch (a re-send after a reconnect lands in the batch the
// batcher kept across the drop; a duplicate push): only its first copy is stored and reported.
size_t dropRepeatedCopies(protocol::sdkws::PullMsgs& pull, std::unordered_set<std::string>& seen) {
  // The list is compacted in place: kept is the next slot to fill and i runs ahead of it. With ids
  // A, B, A, C the second A is skipped, C moves from slot 3 to slot 2, the list shrinks to three
  // and 1 is returned.
  if (!pull.Msgs) return 0;
  auto& list = *pull.Msgs;
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string& id = list[i].ClientMsgID;
    // Without a client id a copy cannot be recognised, so the message is kept. The set outlives
    // this call, so copies are also found across two lists of one conversation.
    if (!id.empty() && !seen.insert(id).second) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  const size_t dropped = list.size() - kept;
  list.resize(kept);
  return dropped;
}

}  // namespace

void Conversation::doMsgNew(const common::Cmd2Value& cmd) {
  const auto* value = cmd.Value.Get<sdk_struct::CmdNewMsgComeToConversation>();
  if (!value) {
    vylog::Warn(cmd.Ctx.get(), "newMsgCome without its record", nullptr);
    return;
  }
  incoming::Batch b;
  b.ctx = cmd.Ctx ? cmd.Ctx : ccontext::Context::Background();
  // Every identifier computed for a row without a space of its own takes the push's space; the
  // binding goes on every way out.
  const ccontext::NotifySpaceBinding binding(ccontext::BoundSpaceId(b.ctx.get()));
  b.spaceMatch = incoming::pushSpaceMatchesUI(this, b.ctx.get());
  vylog::Debug(b.ctx.get(), "message come here conversation ch", {"conversation length", value->Msgs.size()});

  // The messages are decrypted in place; the posted batch stays as it came for the typing notices.
  std::map<std::string, protocol::sdkws::PullMsgs> msgs = value->Msgs;
  incoming::collect(*this, b, msgs);
  incoming::prefetchServerRows(*this, b);
  incoming::commit(*this, b, value->Msgs);
}

namespace incoming {

// Answers false just when the push names a space and the open database is on a different one. A
// push without a space, or an engine without a database, counts as a match, so commit does not
// limit its conversation callbacks.
bool pushSpaceMatchesUI(const Conversation* engine, const ccontext::Context* ctx) {
  const std::string bound = ccontext::BoundSpaceId(ctx);
  if (bound.empty() || !engine || !engine->GetDataBase()) return true;
  return bound == engine->GetDataBase()->CurrentSpace();
}

// Works through one conversation at a time: resolve its key, drop repeated copies, load the rows
// stored under the same client ids, then classify each message. Sender and stored state choose the
// branch; the option switches decide what it does. A failed lookup leaves storedRows empty, so the
// messages take the not-stored branches.
void collect(Conversation& engine, Batch& b, std::map<std::string, protocol::sdkws::PullMsgs>& msgs) {
  const auto& ctx = b.ctx;
  const auto& db = engine.GetDataBase();
  const std::string& self = engine.LoginUserID();

  for (auto& [batchKey, pull] : msgs) {
    const msgConvKey key = msgConvKeyFromMsgList(pull.GetMsgs(), self);
    if (!key.Valid()) {
      vylog::Warn(ctx.get(), "msg conv key missing", nullptr, {"conversationID", batchKey});
      continue;
    }
    if (const size_t dropped = dropRepeatedCopies(pull, b.seenClientIDs[key])) {
      vylog::Debug(ctx.get(), "repeated copies dropped", {"conversationID", batchKey, "copies", dropped});
    }
    b.keys.push_back(LocalConvKey{key.ConvId, key.ConvType});
    vylog::Debug(ctx.get(), "parse message in one conversation",
                 {"conversationID", batchKey, "message length", pull.GetMsgs().size(), "data", key.ConvId});
    engine.maybeFillSelfCmdBeforeApply(ctx, batchKey, pull.GetMsgs());

    std::unordered_map<std::string, model_struct::LocalChatLog> storedRows;
    std::vector<std::string> clientIDs;
    for (const auto& m : pull.GetMsgs()) clientIDs.push_back(m.ClientMsgID);
    if (db && !clientIDs.empty()) {
      auto found = db->GetMessagesByClientMsgIDs(ctx.get(), key.ConvType, key.ConvId, clientIDs);
      if (!found) {
        vylog::Warn(ctx.get(), "GetMessagesByClientMsgIDs failed", found.error(),
                    {"conversationID", batchKey, "clientIDs", clientIDs});
      } else {
        for (auto& row : *found) storedRows.emplace(row.ClientMsgID, std::move(row));
      }
    }
    std::string hashShare = engine.incomingHashShareByKey(ctx, key.ConvType, key.ConvId);

    std::vector<model_struct::LocalChatLog> ownInsert, othersInsert, exceptionRows, updateRows;
    if (pull.Msgs) {
      for (auto& wire : *pull.Msgs) {
        if (constant::TrimSpace(wire.SpaceId).empty()) {
          vylog::Warn(ctx.get(), "msg missing spaceId", nullptr, {"conversationID", batchKey});
          continue;
        }
        vylog::Debug(ctx.get(), "parse message ", {"clientMsgID", wire.ClientMsgID, "seq", wire.TSeq});
        MsgOptions opt = readMsgOptions(wire);
        // A failed decryption is not a failure here: the conversion logs it and empties the content.
        (void)engine.decryptIncomingMsg(ctx, key.ConvType, key.ConvId, &hashShare, &wire);
        sdk_struct::MsgStruct& msg = b.converted.emplace_back(converter::MsgDataToMsgStruct(wire, hashShare, ctx.get()));

        // A command, or notice 2101 sent from 200, is applied here and then continues down the
        // loop with three switches off: it can still be stored, but adds no unread count and no
        // conversation row. A failure to apply it is logged and changes nothing in that path.
        if (wire.MsgKind == kCommandMsgKind ||
            (wire.ContentType == kRevokeNoticeType && wire.MsgFrom == kSystemMsgFrom)) {
          if (auto err = engine.applyRevokeCommand(ctx, key.ConvType, key.ConvId, wire)) {
            vylog::Warn(ctx.get(), "apply revoke command failed", err, {"conversationID", batchKey, "seq", wire.TSeq});
          }
          opt.unreadCount = opt.conversationUpdate = opt.senderConversationUpdate = false;
        }

        const auto storedIt = storedRows.find(msg.ClientMsgID);
        const bool stored = storedIt != storedRows.end();
        // A deleted message ends here: it updates its stored row or is inserted as an exception
        // row, with no conversation row, unread count or report entry. The check has to precede
        // the success status set below, which would overwrite the deleted one.
        if (msg.Status == constant::MsgStatusHasDeleted) {
          if (stored) {
            updateRows.push_back(storedRowMerge(msg, storedIt->second));
          } else {
            model_struct::LocalChatLog row = converter::MsgStructToLocalChatLog(msg);
            engine.handleExceptionMessages(ctx, nullptr, &row);
            exceptionRows.push_back(row);
            b.exceptionRows.push_back(std::move(row));
          }
          continue;
        }

        msg.Status = constant::MsgStatusSendSuccess;
        // Content emptied by a failed decryption has nothing to decode: the message is still
        // stored and reported, with empty content.
        const bool decryptionEmptied = wire.Crypt != 0 && msg.Content.empty();
        if (decryptionEmptied) {
          if (auto err = converter::PopulateMsgStructByContentType(msg, ctx.get())) {
            vylog::Debug(ctx.get(), "undecryptable message kept with empty content", {"msg", msg.ClientMsgID});
          }
        } else if (auto err = converter::PopulateMsgStructByContentType(msg, ctx.get())) {
          // Not under "msg": a field of that name would replace the line's own message.
          vylog::Error(ctx.get(), "Parsing data error:", err,
                       {"type: ", msg.ContentType, "clientMsgID", msg.ClientMsgID});
          // Any other content that cannot be decoded drops the message altogether: no row, no
          // conversation update, no report.
          continue;
        }
        if (!wire.GetAtUserIDList().empty()) {
          if (!msg.AtTextElem) msg.AtTextElem.emplace();
          if (msg.AtTextElem->AtUserList.empty()) msg.AtTextElem->AtUserList = wire.GetAtUserIDList();
        }
        engine.applySelfCmdSyncIfNeeded(ctx, batchKey, msg);
        const bool selfCmd =
            msg.SessionType == constant::SelfCmdSyncChatType || parseSelfCmdPayload(msg).has_value();
        // A self command stays silent but is still stored while history is on; clearing
        // conversationUpdate also keeps it out of the report list.
        if (selfCmd) opt.unreadCount = opt.conversationUpdate = opt.senderConversationUpdate = false;
        if (!opt.notPrivate) {
          if (!msg.AttachedInfoElem) msg.AttachedInfoElem.emplace();
          msg.AttachedInfoElem->IsPrivateChat = true;
        }
        if (batchKey.empty()) {
          vylog::Error(ctx.get(), "conversationID is empty", nullptr, {"msg", msg.ClientMsgID});
          continue;
        }
        // With history off the message gets no insert row, so it is reported here. The pair of
        // client and server id lets newMessage choose the online-only callback for it.
        if (!opt.history && !selfCmd) {
          b.onlineOnly.insert({msg.ClientMsgID, msg.ServerMsgID});
          b.Report(msg);
          vylog::Debug(ctx.get(), "decode message", {"clientMsgID", msg.ClientMsgID});
        }

        const bool own = !self.empty() && wire.SendID == self;
        // Own and already stored: the branch refreshes the stored row and does not report the
        // message. Without a positive Seq the conversation row is left alone.
        if (own && stored) {
          vylog::Info(ctx.get(), "have message", {"clientMsgID", msg.ClientMsgID, "seq", msg.Seq});
          updateRows.push_back(storedRowMerge(msg, storedIt->second));
          if (opt.conversationUpdate && msg.Seq > 0) {
            LocalConversation row = incomingLocalConversation(&engine, batchKey, wire, msg, true);
            if (opt.senderConversationUpdate) updateConversation(engine, std::move(row), b.incoming);
          }
        } else if (own) {
          vylog::Info(ctx.get(), "sync message", {"clientMsgID", msg.ClientMsgID, "seq", msg.Seq});
          LocalConversation row = incomingLocalConversation(&engine, batchKey, wire, msg, true);
          // The two switches are nested: with conversationUpdate on and senderConversationUpdate
          // off the message is reported and, given history, inserted, while the conversation row
          // stays untouched. History alone decides the insert, so a message can be stored without
          // being announced.
          if (opt.conversationUpdate) {
            if (opt.senderConversationUpdate) {
              vylog::Debug(ctx.get(), "updateConversation msg",
                           {"message", msg.ClientMsgID, "conversation", row.ConvId});
              updateConversation(engine, std::move(row), b.incoming);
            }
            b.Report(msg);
          }
          if (opt.history) ownInsert.push_back(converter::MsgStructToLocalChatLog(msg));
        } else if (stored) {
          updateRows.push_back(storedRowMerge(msg, storedIt->second));
          // This branch does not touch the unread count, so a second delivery is not counted
          // twice.
          if (opt.conversationUpdate && msg.Seq > 0) {
            updateConversation(engine, incomingLocalConversation(&engine, batchKey, wire, msg, false), b.incoming);
          }
        } else {
          LocalConversation row = incomingLocalConversation(&engine, batchKey, wire, msg, false);
          auto& recorder = engine.maxSeqRecorder();
          // The recorder is asked only when the message may count as unread, and is raised by one
          // if Seq is new to it. unreadChanged makes commit announce the total once for the whole
          // batch, however many messages counted.
          if (opt.unreadCount && recorder.IsNewMsg(batchKey, msg.Seq)) {
            recorder.Incr(batchKey, 1);
            b.unreadChanged = true;
          }
          if (opt.conversationUpdate) {
            updateConversation(engine, std::move(row), b.incoming);
            b.Report(msg);
          }
          if (opt.history) othersInsert.push_back(converter::MsgStructToLocalChatLog(msg));
        }
      }
    }

    std::vector<model_struct::LocalChatLog> filled =
        engine.faceURLAndNicknameHandle(ctx, std::move(ownInsert), std::move(othersInsert), key.ConvType, key.ConvId);
    // Rows are appended, not assigned, because two map entries can resolve to the same key and the
    // second must not replace the rows of the first. Exception rows join here without passing
    // through faceURLAndNicknameHandle.
    auto& inserts = b.insertBatch[key];
    inserts.insert(inserts.end(), std::make_move_iterator(exceptionRows.begin()),
                   std::make_move_iterator(exceptionRows.end()));
    inserts.insert(inserts.end(), std::make_move_iterator(filled.begin()), std::make_move_iterator(filled.end()));
    if (!updateRows.empty()) {
      auto& updates = b.updateBatch[key];
      updates.insert(updates.end(), std::make_move_iterator(updateRows.begin()),
                     std::make_move_iterator(updateRows.end()));
    }
  }
}

// Requests the incoming conversations that have no local row: with A and B incoming and A stored,
// one request goes out for B. If the local read fails, present stays empty and all incoming
// conversations are requested.
void prefetchServerRows(Conversation& engine, Batch& b) {
  if (b.incoming.empty()) return;
  // The detail requests can take many seconds; made here, before the lock, so no host operation
  // or listener waiting for the lock waits for the network.
  std::set<std::string> present;
  auto local = engine.GetLocalConversations(b.ctx, b.keys);
  if (local) {
    for (const auto& row : *local) present.insert(engine.conversationIDOf(&row));
  }
  for (const auto& [conversationID, row] : b.incoming) {
    if (present.contains(conversationID)) continue;
    b.serverRows[conversationID] = engine.fetchServerConversationForIncoming(b.ctx, &row);
  }
}

// Folds the rows of several messages into one per conversation. The first row is taken whole;
// later ones contribute only the last-message fields and higher sequence values, so a message that
// comes out of order does not lower the maxima.
void updateConversation(const Conversation& engine, LocalConversation row, ConvSet& set) {
  const std::string key = engine.conversationIDOf(&row);
  auto it = set.find(key);
  if (it == set.end()) {
    set.emplace(key, std::move(row));
    return;
  }
  LocalConversation& held = it->second;
  if (shouldReplaceIncomingLastMsg(&held, &row, false)) {
    held.LastMessage = row.LastMessage;
    held.LastMsgSendTime = row.LastMsgSendTime;
    held.LastMsgId = row.LastMsgId;
  }
  held.MaxTSeq = std::max(held.MaxTSeq, row.MaxTSeq);
  held.MaxUiSeq = std::max(held.MaxUiSeq, row.MaxUiSeq);
  held.AtUserSeq = std::max(held.AtUserSeq, row.AtUserSeq);
  held.AtAllSeq = std::max(held.AtAllSeq, row.AtAllSeq);
  held.ReadUiSeq = std::max(held.ReadUiSeq, row.ReadUiSeq);
  // Taken separately, the two maxima can put the read position beyond the newest message: held max
  // 10 and read 7 with a row of max 9 and read 12 give 10 and 12, and read is cut back to 10. A
  // MaxUiSeq of 0 sets no limit.
  if (held.MaxUiSeq > 0 && held.ReadUiSeq > held.MaxUiSeq) held.ReadUiSeq = held.MaxUiSeq;
}

}  // namespace incoming
}  // namespace pc::conversation_msg
