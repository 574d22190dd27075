// Pages of server conversations merged into the local conversation table: new ones inserted,
// stored ones updated column by column without losing newer local state, removed ones and the
// account's single chat with itself deleted, the rest reported as changed.
#include "compat/vymodel/conversation.h"
#include "compat/vymodel/ids.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/conversation.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// A pulled conversation with this status is deleted locally instead of being merged.
constexpr int32_t kConvRemovedOnServer = 3;
constexpr std::string_view kApplyPullReason = "ApplyPullConversations";

// One page can hold conversations of several spaces, so each database call gets a context bound to
// the row's own space. A blank space leaves the caller's context as it is.
ccontext::ContextPtr inSpaceOf(const ccontext::ContextPtr& ctx, std::string_view space) {
  std::string sp = constant::TrimSpace(space);
  return sp.empty() ? ctx : ccontext::WithBoundSpaceId(ctx, sp);
}

}  // namespace

// Deletes first and upserts afterwards, all under the conversation sync lock. The removed
// identities are returned even beside an error, because deletions done before a failed upsert stay
// done; rows already written stay too, but the changed report is then skipped.
std::pair<std::vector<vymodel::ConvIdentity>, errs::Error> Conversation::ApplyPullConversations(
    const ccontext::ContextPtr& ctx, const std::vector<vymodel::ConvVO>& list) {
  std::vector<vymodel::ConvIdentity> removed;
  std::vector<msgConvKey> previewKeys;
  lockConvSync(ctx, kApplyPullReason);
  // The work sits in a lambda so that each early return still reaches the unlock below.
  errs::Error err = [&]() -> errs::Error {
    std::vector<LocalConversation> kept;
    for (const auto& vo : list) {
      if (vo.convId.empty() || constant::TrimSpace(vo.spaceId).empty()) continue;
      if (leakedSelfC2C(loginUserID_, vo.convId, vo.convType) || vo.status == kConvRemovedOnServer) {
        LocalConversation row = converter::ConvVOToLocalV2(vo);
        if (row.ConvId.empty()) continue;
        if (db_) (void)db_->DeleteConversation(inSpaceOf(ctx, vo.spaceId).get(), row.ConvId, row.ConvType);
        removed.push_back({vo.spaceId, row.ConvId, row.ConvType});
        continue;
      }
      kept.push_back(converter::ConvVOToLocalV2(vo));
    }
    // This finds a self chat stored earlier even when the page does not carry it, so it has to run
    // before the return for a page with nothing to keep.
    if (auto purged = purgeLeakedSelfC2C(ctx, &removed); !purged) return purged.error();
    if (kept.empty()) return nullptr;

    std::vector<LocalConvKey> changed;
    for (auto& row : kept) {
      // Taken before the upsert, which raises MaxUiSeq to the stored maximum. With JoinUiSeq 40
      // and a pulled MaxUiSeq 40 this is true; compared after merging a stored 45 it would be
      // false, and the preview would not be looked up.
      const bool joinedAtLatest = row.MaxUiSeq > 0 && row.JoinUiSeq >= row.MaxUiSeq;
      auto inserted = upsertPullConversation(ctx, &row);
      if (!inserted) return inserted.error();
      const msgConvKey key = msgConvKeyOf(row.ConvType, row.ConvId);
      if (joinedAtLatest) previewKeys.push_back(key);
      vylog::Info(ctx.get(), "ApplyPullConversations upsert",
                  {"convId", row.ConvId, "convType", row.ConvType, "showName", row.ShowName, "lastMsgSendTime",
                   row.LastMsgSendTime, "inserted", *inserted});
      // The self-command conversation is stored like the others but is not reported as changed.
      if (key.Valid() && key.ConvType != constant::SelfCmdSyncChatType) changed.push_back({key.ConvId, key.ConvType});
    }
    if (!changed.empty()) {
      doUpdateConversation(
          common::Cmd2Value{"", common::UpdateConNode{"", ConvActChangedByKeys, std::move(changed)}, "", ctx});
    }
    // Only the start of the catch-up happens under the sync lock; its pages are pulled on a
    // separate thread.
    maybeSyncSelfCmdAfterPull(ctx, list);
    return nullptr;
  }();
  unlockConvSync(ctx, kApplyPullReason);
  // Runs after the unlock, and also after an error, for the rows upserted before it.
  if (conversationEventQueue_) {
    for (const auto& key : previewKeys) EnsureLatestMessagePreviewFromLocalLog(ctx, key.ConvType, key.ConvId);
  }
  return {std::move(removed), err};
}

// Returns the deleted row, or an empty list when there was nothing to delete, and adds its
// identity to `removed` unless that is null.
Result<std::vector<LocalConversation>> Conversation::purgeLeakedSelfC2C(const ccontext::ContextPtr& ctx,
                                                                        std::vector<vymodel::ConvIdentity>* removed) {
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  const std::string self = constant::TrimSpace(loginUserID_);
  if (self.empty()) return std::vector<LocalConversation>();
  // The account's own single chat is read by its key; an empty row means there is none.
  auto row = db_->GetConversationByUserID(ctx.get(), self);
  if (!row) return std::unexpected(row.error());
  if (row->ConvId.empty() || !leakedSelfC2C(self, row->ConvId, row->ConvType)) return std::vector<LocalConversation>();
  (void)db_->DeleteConversation(inSpaceOf(ctx, row->SpaceId).get(), row->ConvId, row->ConvType);
  if (removed) removed->push_back({row->SpaceId, row->ConvId, row->ConvType});
  return std::vector<LocalConversation>{*row};
}

// True means inserted; false means updated, or nothing done for lack of a database, row or id. The
// caller's row is changed in place by the merge below.
Result<bool> Conversation::upsertPullConversation(const ccontext::ContextPtr& ctx, LocalConversation* row) {
  if (!db_ || !row || row->ConvId.empty()) return false;
  const ccontext::ContextPtr c = inSpaceOf(ctx, row->SpaceId);
  auto exists = db_->ConversationIfExists(c.get(), row->ConvId, row->ConvType);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) {
    if (auto err = db_->InsertConversation(c.get(), *row)) return std::unexpected(err);
    return true;
  }
  auto stored = dbGetConversation(c, row);
  // Sequences only move up: a stored 120 against a pulled 100 writes 120. If the stored row cannot
  // be read, the pulled values stand and the column choice gets null.
  if (stored) {
    row->MaxTSeq = std::max(row->MaxTSeq, stored->MaxTSeq);
    row->MaxUiSeq = std::max(row->MaxUiSeq, stored->MaxUiSeq);
    row->AtUserSeq = std::max(row->AtUserSeq, stored->AtUserSeq);
    row->AtAllSeq = std::max(row->AtAllSeq, stored->AtAllSeq);
  }
  if (auto err = dbUpdateConvCols(c, row, pullConversationUpsertCols(*row, stored ? &*stored : nullptr))) {
    return std::unexpected(err);
  }
  return false;
}

// The callback returns true only when it changed the entry, so a blank space or an equal baseline
// returns false. Unlike the sequences above, a lower baseline replaces a higher one. Without a
// database the call counts as done.
errs::Error Conversation::SaveConvBaseline(const ccontext::ContextPtr& ctx, std::string_view space, int64_t baseline) {
  if (!db_) return nullptr;
  const std::string sp = constant::TrimSpace(space);
  return db_->UpdateSyncWatermark(ctx.get(), [&](model_struct::SyncWatermark& w) {
    if (sp.empty()) return false;
    model_struct::SpaceSync* entry = w.EnsureSpace(sp);
    if (!entry || entry->ConvBaseline == baseline) return false;
    entry->ConvBaseline = baseline;
    return true;
  });
}

}  // namespace pc::conversation_msg
