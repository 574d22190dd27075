// Storing a pulled history page: new messages inserted with the sender's name filled in, known ones
// updated, abnormal ones kept as hidden placeholders, and the stored special states laid over them.
#include <chrono>
#include <set>
#include <unordered_map>

#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/sender_display.h"
#include "internal/user/user.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/converter.h"
#include "pkg/utils/ids.h"
#include "protocol/sdkws/sdkws.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// The steady clock is monotonic, so a change of the system time during a page cannot distort the
// logged cost.
int64_t millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Fills empty sender names and avatars of a single chat: own rows (not deleted) from the profile,
// the peer's rows from the conversation's name and avatar.
void singleHandle(std::vector<LocalChatLog>* own, std::vector<LocalChatLog>* others, const LocalConversation& conv,
                  const model_struct::LocalUser* profile) {
  // A missing profile skips only the own rows; the peer's rows below are still filled.
  if (profile && !own->empty()) {
    const std::string provider = constant::TrimSpace(profile->AvatarProviderId);
    const std::string key = constant::TrimSpace(profile->AvatarObjectKey);
    for (auto& row : *own) {
      if (row.Status == constant::MsgStatusHasDeleted) continue;
      // The profile path passes an empty object id and relies on provider and key; the peer path
      // below passes all three avatar parts.
      fillSenderDisplayIfEmpty(&row, profile->Nickname, "", provider, key);
    }
  }
  // Without a show name the peer's rows get no avatar either, even when the conversation has one.
  if (conv.ShowName.empty()) return;
  const auto avatar = model_struct::ParseAvatarJSON(conv.Avatar);
  for (auto& row : *others) {
    fillSenderDisplayIfEmpty(&row, conv.ShowName, avatar.ObjectId, avatar.ProviderId, avatar.ObjectKey);
  }
}

}  // namespace

// Turns an abnormal row into a hidden placeholder by marking it deleted and giving it a new client
// id. A non-null earlier is the row already met under the same id in this page. The prefix and the
// random suffix keep the new id apart from the original: a second "abc" with seq 7 after one with
// seq 5 becomes "[CLIENT_DUP]abc_" plus random characters, while two copies with equal seq give
// "[SEQ_DUP]". A row that is neither a repeat nor deleted is left untouched.
void Conversation::handleExceptionMessages(const ccontext::ContextPtr&, const LocalChatLog* earlier,
                                           LocalChatLog* row) {
  if (!row) return;
  std::string prefix;
  if (earlier) {
    prefix = earlier->Seq == row->Seq ? "[SEQ_DUP]" : "[CLIENT_DUP]";
  } else if (row->Status == constant::MsgStatusHasDeleted) {
    prefix = "[DELETED]";
    // A deleted row without any id stands for a hole in the sequence: it gets a generated id, and
    // the prefix names the place, "[SEQ_GAP_+12]" for seq 12.
    if (row->ClientMsgID.empty()) {
      row->ClientMsgID = utils::GetMsgID(loginUserID_);
      prefix = "[SEQ_GAP_+" + std::to_string(row->Seq) + "]";
    }
  } else {
    return;  // nothing abnormal to mark
  }
  row->Status = constant::MsgStatusHasDeleted;
  row->ClientMsgID = prefix + row->ClientMsgID + placeholderSuffix();
}

// Merges both lists into one, own rows first, after filling sender names for a single chat. When
// the conversation is not found or is of another type, the rows come back merged but otherwise as
// they were.
std::vector<LocalChatLog> Conversation::faceURLAndNicknameHandle(const ccontext::ContextPtr& ctx,
                                                                 std::vector<LocalChatLog> own,
                                                                 std::vector<LocalChatLog> others, int32_t convType,
                                                                 const std::string& convId) {
  if (convType != constant::SelfCmdSyncChatType) {
    auto conv = dbGetConversationByKey(ctx, convType, convId);
    if (conv && conv->ConvType == constant::SingleChatType) {
      std::shared_ptr<const model_struct::LocalUser> profile;
      if (user_) {
        profile = user_->GetSelfUserInfo(ctx);
        // The warning does not end the fill: singleHandle takes the null profile and still handles
        // the peer's rows. Without user_ the profile is null too, but nothing is logged.
        if (!profile) {
          vylog::Warn(ctx.get(), "GetSelfUserInfo failed, skip self face fill", errs::New("no own profile"),
                      {"convId", convId});
        }
      }
      singleHandle(&own, &others, *conv, profile.get());
    }
  }
  own.insert(own.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
  return own;
}

// Handles each conversation on its own: messages are filtered, compared with the stored rows,
// sorted into updates, placeholders and new rows, and then written, updates first. A failed lookup
// or update is logged and the work goes on. The pages are not const because a deleted message gets
// its placeholder id and status written back. working may be null; otherwise the rows updated here
// are removed from it.
void Conversation::pullMessageIntoTable(const ccontext::ContextPtr& ctx,
                                        std::map<std::string, protocol::sdkws::PullMsgs>& pulled,
                                        std::vector<LocalChatLog>* working) {
  for (auto& [conversationID, page] : pulled) {
    vylog::Debug(ctx.get(), "do Msg come here, len: ", {"msg length", (*page.Msgs).size()});
    // A page is stored only into the conversation it was asked for: a message of another
    // conversation in the answer is logged and left out.
    std::vector<protocol::sdkws::MsgData*> kept;
    // kept points into the page, so changes through it reach the caller's messages; keyed holds
    // plain copies for the key lookup.
    std::vector<protocol::sdkws::MsgData> keyed;
    for (auto& msg : (*page.Msgs)) {
      msgConvKey own = msgConvKeyFromMsgData(&msg, loginUserID_);
      if (own.Valid() && opaqueConvID(own.ConvType, own.ConvId) == conversationID) {
        kept.push_back(&msg);
        continue;
      }
      vylog::Warn(ctx.get(), "pull msg outside its conversation", errs::New("message of another conversation"),
                  {"conversationID", conversationID, "clientMsgID", msg.ClientMsgID, "seq", msg.TSeq});
    }
    for (auto* m : kept) keyed.push_back(*m);
    const msgConvKey key = msgConvKeyFromMsgList(keyed, loginUserID_);
    if (!key.Valid()) {
      vylog::Warn(ctx.get(), "pull msg conv key missing", errs::New("no conversation key"),
                  {"conversationID", conversationID});
      // Without a valid key nothing is stored, but a page of the self-command conversation still
      // has its commands applied, including messages left out above.
      if (constant::TrimSpace(conversationID) == selfCmdConversationID()) {
        for (const auto& msg : (*page.Msgs)) applySelfCmdFromPullMsg(ctx, conversationID, msg);
      }
      continue;
    }

    std::vector<std::string> clientIds;
    std::vector<int64_t> seqs;
    for (const auto* m : kept) {
      clientIds.push_back(m->ClientMsgID);
      // Seq 0 counts as no sequence, here and in the match by seq below; looking it up could tie
      // unrelated messages together.
      if (m->TSeq != 0) seqs.push_back(m->TSeq);
    }
    std::unordered_map<std::string, LocalChatLog> storedById;
    std::unordered_map<int64_t, LocalChatLog> storedBySeq;
    if (db_) {
      if (auto rows = db_->GetMessagesByClientMsgIDs(ctx.get(), key.ConvType, key.ConvId, clientIds)) {
        for (auto& r : *rows) storedById.emplace(r.ClientMsgID, std::move(r));
      } else {
        vylog::Warn(ctx.get(), "Failed to get messages by ClientMsgIDs", rows.error());
      }
      if (!seqs.empty()) {
        if (auto rows = db_->GetMessagesBySeqs(ctx.get(), key.ConvType, key.ConvId, seqs)) {
          for (auto& r : *rows) storedBySeq.emplace(r.Seq, std::move(r));
        } else {
          vylog::Warn(ctx.get(), "Failed to get messages by seqs", rows.error());
        }
      }
    }
    const std::string hashShare = resolveHashShareByKey(ctx, key.ConvType, key.ConvId);

    const auto start = std::chrono::steady_clock::now();
    // Rows of this page by the id they were pulled with, which is how a repeat within one page is
    // recognised.
    std::unordered_map<std::string, LocalChatLog> met;
    std::vector<LocalChatLog> placeholders, updates, ownRows, otherRows;
    for (auto* msg : kept) {
      vylog::Debug(ctx.get(), "msg detail", {"msg", msg->ClientMsgID, "conversationID", conversationID});
      LocalChatLog row = converter::MsgDataToLocalChatLog(*msg, hashShare, ctx.get());
      // Kept apart because row.ClientMsgID may be replaced below by the stored id or a placeholder
      // id.
      const std::string pulledId = row.ClientMsgID;
      // Checked before the stored rows, so the second copy of a known message becomes a
      // placeholder instead of a second update of the same row.
      if (auto it = met.find(pulledId); it != met.end()) {
        handleExceptionMessages(ctx, &it->second, &row);
        placeholders.push_back(std::move(row));
        continue;
      }
      const LocalChatLog* stored = nullptr;
      if (auto it = storedById.find(pulledId); it != storedById.end()) {
        // The client id decides first and the seq only when no stored row has that id. If "b"
        // arrives with seq 9 and the store holds "a" at seq 9, the message updates row "a".
        stored = &it->second;
      } else if (row.Seq != 0) {
        if (auto s = storedBySeq.find(row.Seq); s != storedBySeq.end()) stored = &s->second;
      }
      if (stored) {
        // The update has to address the row under the id it is stored with. LocalEx is carried
        // over because it holds local facts, such as the peer's read level, that the pulled row
        // would otherwise lack in the overlay below.
        row.ClientMsgID = stored->ClientMsgID;
        row.LocalEx = stored->LocalEx;
        met[pulledId] = row;
        updates.push_back(std::move(row));
        continue;
      }
      // Only a deleted message the store does not know gets here. It is not entered in met, so a
      // second copy also ends up as a "[DELETED]" placeholder and not as a duplicate.
      if (row.Status == constant::MsgStatusHasDeleted) {
        handleExceptionMessages(ctx, nullptr, &row);
        msg->ClientMsgID = row.ClientMsgID;
        msg->Status = row.Status;
        placeholders.push_back(std::move(row));
        continue;
      }
      met[pulledId] = row;
      if (row.SendID == loginUserID_) {
        vylog::Debug(ctx.get(), "sync message", {"msg", row.ClientMsgID});
        ownRows.push_back(std::move(row));
      } else {
        otherRows.push_back(std::move(row));
      }
    }
    // Counted now, because both lists are moved away two steps below and the log still needs the
    // numbers.
    const size_t ownCount = ownRows.size();
    const size_t otherCount = otherRows.size();
    // Copied, not moved: the placeholders are logged one by one after the insert. They also bypass
    // the name fill, which only sees real new messages.
    std::vector<LocalChatLog> inserts = placeholders;
    auto filled = faceURLAndNicknameHandle(ctx, std::move(ownRows), std::move(otherRows), key.ConvType, key.ConvId);
    inserts.insert(inserts.end(), filled.begin(), filled.end());
    vylog::Debug(ctx.get(), "faceURLAndNicknameHandle, ",
                 {"cost time", millisSince(start), "updateMsg", updates.size(), "insertMsg", inserts.size(),
                  "selfInsertMessage", ownCount, "othersInsertMessage", otherCount});

    if (!updates.empty()) {
      MsgBatch batch{{key, updates}};
      if (auto err = batchUpdateMessageList(ctx, &batch)) {
        vylog::Error(ctx.get(), "sync seq normal message err  :", err);
      }
      if (working) {
        std::set<std::string> updated;
        // These are the stored ids taken over above, so a row matched by seq is found in working
        // too.
        for (const auto& u : updates) updated.insert(u.ClientMsgID);
        std::erase_if(*working, [&](const LocalChatLog& r) { return updated.contains(r.ClientMsgID); });
      }
    }
    const auto insertStart = std::chrono::steady_clock::now();
    if (!inserts.empty()) {
      // Passed without a move, since the overlay at the end still needs the rows.
      MsgBatch batch{{key, inserts}};
      (void)batchInsertMessageList(ctx, batch);
    }
    vylog::Debug(ctx.get(), "BatchInsertMessageListController, ", {"cost time", millisSince(insertStart)});
    for (const auto& p : placeholders) {
      vylog::Warn(ctx.get(), "exceptionMsg show: ", nullptr, {"msg", p.ClientMsgID});
    }

    if (key.ConvType == constant::SelfCmdSyncChatType) {
      // Every message of a command page is folded, also one the store kept out.
      for (const auto& msg : (*page.Msgs)) applySelfCmdFromPullMsg(ctx, conversationID, msg);
    } else {
      // The overlay gets all rows of the page, placeholders and updates included; a command page
      // gets none.
      std::vector<LocalChatLog> shown = std::move(inserts);
      shown.insert(shown.end(), updates.begin(), updates.end());
      applySpecialStatusOverlay(ctx, key.ConvType, key.ConvId, &shown);
    }
  }
}

}  // namespace pc::conversation_msg
