// A conversation's hash share: its message secret, kept on the stored row and asked of the server
// while the row lacks it.
#include "internal/conversation_msg/conversation.h"
#include "pkg/constant/constant.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "protocol/sdkws/sdkws.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// Content of these conversations is never encrypted, so their hash share is never needed.
bool contentNeverEncrypted(int32_t convType) {
  // A match makes the lookups below return an empty share before any request to the server is
  // made.
  return convType == constant::NotificationChatType || convType == constant::SharedBroadcastChatType ||
         convType == constant::SelfCmdSyncChatType;
}

// The conversations whose "no hash share" answers the incoming path may trust for a while.
bool mayTrustNoHashShare(int32_t convType) {
  // Types outside both lists are still asked of the server at each lookup while their row lacks a
  // share; only the types named here get the memory.
  return convType == constant::SingleChatType || convType == constant::GroupChatType ||
         convType == constant::MemosChatType;
}

}  // namespace

// Looks in order at the stored row, the conversation type and the server. An empty result can mean
// no row, no share or a failed request, and the caller can't tell which.
std::string Conversation::resolveHashShare(const ccontext::ContextPtr& ctx, LocalConversation* row) {
  if (!row) return {};
  // A share made only of white space counts as missing, so it leads on to the server instead of
  // being used as a secret.
  if (std::string stored = constant::TrimSpace(row->HashShare); !stored.empty()) return stored;
  if (contentNeverEncrypted(row->ConvType)) return {};
  // The flag is needed for the call but not read: this path neither consults nor fills the memory
  // of "no hash share" answers.
  bool none = false;
  return askHashShare(ctx, row, &none);
}

std::string Conversation::resolveHashShareByKey(const ccontext::ContextPtr& ctx, int32_t convType,
                                                const std::string& convId) {
  auto row = dbGetConversationByKey(ctx, convType, convId);
  if (!row) return {};
  return resolveHashShare(ctx, &*row);
}

std::string Conversation::incomingHashShareByKey(const ccontext::ContextPtr& ctx, int32_t convType,
                                                 const std::string& convId) {
  auto row = dbGetConversationByKey(ctx, convType, convId);
  if (!row) return {};
  if (std::string stored = constant::TrimSpace(row->HashShare); !stored.empty()) return stored;
  if (contentNeverEncrypted(row->ConvType)) return {};
  if (!mayTrustNoHashShare(row->ConvType)) return resolveHashShare(ctx, &*row);
  const std::string conversationID = conversationIDOf(&*row);
  if (noHashShareTrusted(conversationID)) return {};
  bool none = false;
  std::string value = askHashShare(ctx, &*row, &none);
  // Only a definite answer without a share is remembered. A failed request leaves the flag false,
  // so the next incoming message asks again.
  if (none) rememberNoHashShare(conversationID);
  return value;
}

errs::Error Conversation::decryptIncomingMsg(const ccontext::ContextPtr& ctx, int32_t convType,
                                             const std::string& convId, std::string* hashShare,
                                             protocol::sdkws::MsgData* msg) {
  std::string used = hashShare ? *hashShare : std::string();
  auto err = msgcrypt::DecryptMsgData(msg, used);
  // A retry makes sense only if decryption failed without a conversation secret and the caller's
  // variable can take a new one.
  if (!err || !hashShare || !constant::TrimSpace(used).empty()) return err;
  // Decrypting with the configured secret failed while the server was trusted to have no hash
  // share: it may have one now.
  auto row = dbGetConversationByKey(ctx, convType, convId);
  if (!row) return err;
  const std::string conversationID = conversationIDOf(&*row);
  if (!noHashShareTrusted(conversationID)) return err;
  // Must come before the lookup, which would otherwise hit the remembered answer and return empty
  // without asking.
  forgetNoHashShare(conversationID);
  std::string found = incomingHashShareByKey(ctx, convType, convId);
  if (found.empty()) return err;
  *hashShare = found;
  return msgcrypt::DecryptMsgData(msg, found);
}

std::string Conversation::askHashShare(const ccontext::ContextPtr& ctx, LocalConversation* row, bool* none) {
  auto fetched = getConversationFromServer(ctx, row->SpaceId, row->ConvId, row->ConvType);
  if (!fetched) {
    vylog::Debug(ctx.get(), "resolveHashShare detailGet failed",
                 {"err", errs::Text(fetched.error()), "convId", row->ConvId, "convType", row->ConvType});
    return {};
  }
  // A reply without a conversation says nothing about its share, so it does not set the flag.
  if (!*fetched) return {};
  std::string value = (*fetched)->HashShare;
  if (constant::TrimSpace(value).empty()) {
    *none = true;
    return {};
  }
  // The caller's row is filled before the save. If the save fails, the share is still returned,
  // and a later lookup that reads the stored row asks the server again.
  row->HashShare = value;
  if (auto err = dbUpdateConvCols(ctx, row, {{"hash_share", value}})) {
    vylog::Debug(ctx.get(), "resolveHashShare patch local failed", {"err", errs::Text(err), "convId", row->ConvId});
  }
  return value;
}

bool Conversation::noHashShareTrusted(const std::string& conversationID) {
  std::lock_guard lock(noHashShareMu_);
  auto it = noHashShareSince_.find(conversationID);
  if (it == noHashShareSince_.end()) return false;
  // An answer exactly kNoHashShareMemory old has already expired, the same bound the sweep in
  // rememberNoHashShare uses.
  if (clock_->Now() - it->second < kNoHashShareMemory) return true;
  noHashShareSince_.erase(it);
  return false;
}

void Conversation::rememberNoHashShare(const std::string& conversationID) {
  const auto now = clock_->Now();
  std::lock_guard lock(noHashShareMu_);
  // Sweeping at each insert keeps the map from holding on to conversations that are never looked
  // up again.
  std::erase_if(noHashShareSince_, [&](const auto& entry) { return now - entry.second >= kNoHashShareMemory; });
  noHashShareSince_[conversationID] = now;
}

void Conversation::forgetNoHashShare(const std::string& conversationID) {
  std::lock_guard lock(noHashShareMu_);
  noHashShareSince_.erase(conversationID);
}

}  // namespace pc::conversation_msg
