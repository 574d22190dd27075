// Self-commands: the account's commands from its other devices (delete a message here, the peer's
// read marks), read from custom messages of the command conversation and folded into the special
// states; and the per-space watermark of the highest command sequence already folded.
#include "internal/conversation_msg/conversation.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/constant/constant.h"
#include "pkg/converter/converter.h"
#include "protocol/sdkws/sdkws.h"
#include "sdk_struct/msg_struct.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// Both kinds of row live under this table name: the watermark, keyed by space and account, and the
// fresh-device marker, keyed by the account alone.
constexpr const char* kSelfCmdTable = "self_cmd_sync";
constexpr const char* kDeviceFresh = "device_fresh";

}  // namespace

// The space bound to the context wins, and the stored space is the fallback when that one is
// blank. Both parts are trimmed, so space " s1 " and account "u7" give "s1|u7". An empty result
// means no watermark can be addressed, and callers must check for it before they touch the table.
std::string Conversation::selfCmdWatermarkEntity(const ccontext::ContextPtr& ctx) const {
  std::string space = constant::TrimSpace(ccontext::BoundSpaceId(ctx.get()));
  if (space.empty() && db_) space = constant::TrimSpace(db_->StoredSpace());
  const std::string account = constant::TrimSpace(loginUserID_);
  if (space.empty() || account.empty()) return {};
  return space + "|" + account;
}

// Joins two rows into one state. Without a usable key or a database the default state comes back,
// which reads the same as nothing folded yet.
selfCmdState Conversation::selfCmdSyncState(const ccontext::ContextPtr& ctx) const {
  const std::string entity = selfCmdWatermarkEntity(ctx);
  if (entity.empty() || !db_) return {};
  selfCmdState st;
  if (auto row = db_->GetVersionSync(ctx.get(), kSelfCmdTable, entity)) {
    st.applied = static_cast<int64_t>(row->Version);
    st.versionID = row->VersionID;
  }
  if (auto marker = db_->GetVersionSync(ctx.get(), kSelfCmdTable, constant::TrimSpace(loginUserID_))) {
    // The marker counts only while the watermark is zero. Once a sequence above zero is saved for
    // this space the state stops being fresh, even if the marker row is still there.
    st.fresh = marker->VersionID == kDeviceFresh && st.applied == 0;
  }
  return st;
}

// Moves the watermark forward and not back: with 40 stored, saving 38 or 40 changes nothing and
// saving 43 writes 43. Failures are logged and not returned, so a caller can't tell from the call
// that the old value is still in place.
void Conversation::saveSelfCmdAppliedSeq(const ccontext::ContextPtr& ctx, int64_t seq) {
  if (seq <= 0) return;
  const std::string entity = selfCmdWatermarkEntity(ctx);
  if (entity.empty() || !db_) {
    vylog::Warn(ctx.get(), "self_cmd_sync save applied seq skipped: space missing", nullptr,
                {"accountId", loginUserID_, "appliedSeq", seq});
    return;
  }
  const int64_t from = selfCmdSyncState(ctx).applied;
  if (from >= seq) return;
  model_struct::LocalVersionSync row;
  row.Table = kSelfCmdTable;
  row.EntityID = entity;
  row.Version = static_cast<uint64_t>(seq);
  if (auto err = db_->SetVersionSync(ctx.get(), row)) {
    vylog::Warn(ctx.get(), "self_cmd_sync save applied seq failed", err,
                {"accountId", loginUserID_, "fromSeq", from, "appliedSeq", seq});
    return;
  }
  vylog::Info(ctx.get(), "self_cmd_sync applied seq saved", {"accountId", loginUserID_, "fromSeq", from, "appliedSeq", seq});
}

// Highest sequence recorded on the local command conversation row. A missing row or database
// yields 0, which adds nothing to the maximum taken in maybeFillSelfCmdBeforeApply.
int64_t Conversation::selfCmdMaxTSeq(const ccontext::ContextPtr& ctx) const {
  if (!db_) return 0;
  auto row = db_->GetConversation(ctx.get(), std::string(constant::SelfCmdSyncConvKey), constant::SelfCmdSyncChatType);
  return row ? row->MaxTSeq : 0;
}

std::string Conversation::selfCmdConversationID() const {
  return constant::SelfCmdSyncConversationID(convSpace(), loginUserID_);
}

bool Conversation::isSelfCmdConversationID(std::string_view id) const {
  std::string trimmed = constant::TrimSpace(id);
  // The blank check comes first so that an empty id can't match, whatever the built id turns out
  // to be.
  return !trimmed.empty() && trimmed == selfCmdConversationID();
}

// The conversation id is ignored here; whether the message is a command depends on its payload
// alone, and a message without one is passed over silently.
void Conversation::applySelfCmdSyncIfNeeded(const ccontext::ContextPtr& ctx, const std::string&,
                                            const sdk_struct::MsgStruct& msg) {
  auto payload = parseSelfCmdPayload(msg);
  if (!payload) return;
  foldSelfCmdPayload(ctx, payload->SpaceId, payload->ConvId, payload->ConvType, payload->MsgId,
                     payload->OperateType, msg.Seq);
}

void Conversation::applySelfCmdFromPullMsg(const ccontext::ContextPtr& ctx, const std::string& conversationID,
                                           const protocol::sdkws::MsgData& msg) {
  // Conversion works on a copy, so the pulled message stays as the caller holds it.
  protocol::sdkws::MsgData copy = msg;
  sdk_struct::MsgStruct record = converter::MsgDataToMsgStruct(copy, "", ctx.get());
  // A true result is an error: content that can't be unpacked into its typed element is dropped
  // without a log and without a fold.
  if (converter::PopulateMsgStructByContentType(record, ctx.get())) return;
  applySelfCmdSyncIfNeeded(ctx, conversationID, record);
}

void Conversation::foldSelfCmdPayload(const ccontext::ContextPtr& ctx, std::string_view space,
                                      const std::string& convId, int32_t convType, const std::string& msgId,
                                      const std::string& operation, int64_t srcSeq) {
  if (!db_) return;
  const std::string sp = constant::TrimSpace(space);
  // A command may concern another space than the one the caller works in, so the storage calls
  // below run under the space it names. A blank space keeps the caller's context.
  const ccontext::ContextPtr c = sp.empty() ? ctx : ccontext::WithBoundSpaceId(ctx, sp);
  model_struct::LocalMsgSpecialStatus row{sp, convType, convId, msgId, operation, srcSeq};
  if (auto err = db_->UpsertMsgSpecialStatus(c.get(), row)) {
    vylog::Warn(c.get(), "self_cmd_sync upsert status failed", err, {"convId", convId, "msgId", msgId});
  }
  // Runs even when the upsert failed, so a message already held locally can still take the new
  // state.
  applySpecialStatusIfLocal(c, sp, convId, convType, msgId, operation);
}

void Conversation::maybeFillSelfCmdBeforeApply(const ccontext::ContextPtr& ctx, const std::string& conversationID,
                                               const std::vector<protocol::sdkws::MsgData>& msgs) {
  if (!isSelfCmdConversationID(conversationID)) return;
  const int64_t applied = selfCmdSyncState(ctx).applied;
  int64_t incoming = 0;
  for (const auto& m : msgs) incoming = std::max(incoming, m.TSeq);
  // The batch may be ahead of the stored conversation row or behind it, so the larger value is
  // used. With 40 applied, 42 on the row and a batch ending at 43, the target is 43 and the fill
  // starts; with 43 applied it does not.
  const int64_t target = std::max(selfCmdMaxTSeq(ctx), incoming);
  vylog::Info(ctx.get(), "self_cmd_sync online",
              {"accountId", loginUserID_, "appliedSeq", applied, "incomingSeq", incoming, "maxTSeq", target, "fill",
               applied < target});
  if (applied < target) syncSelfCmdIfAheadOnLock(ctx);
}

}  // namespace pc::conversation_msg
