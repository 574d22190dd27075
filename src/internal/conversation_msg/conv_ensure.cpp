// One conversation for the host and the send path: the stored row, else the server's row inserted
// once; and the conversation identifier of a session type.
#include "internal/conversation_msg/conv_lookups.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/constant/constant.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "pkg/utils/ids.h"

namespace pc::conversation_msg {

// A string of spaces counts as missing, so ("  ", " u7 ") gives "u7".
// getConversationIDBySessionType relies on this to fall back on the login user when it gets a
// blank identifier.
std::string firstNonEmptySpecialAccount(std::string_view id, std::string_view userID) {
  if (std::string trimmed = constant::TrimSpace(id); !trimmed.empty()) return trimmed;
  return constant::TrimSpace(userID);
}

// Reads the store, then asks the server, then reads the store again under the lock before
// inserting. The request is made before lockConvSync, so this method does not hold the lock while
// it waits for the answer.
Result<LocalConversation> Conversation::GetOneConversation(const ccontext::ContextPtr& ctx, int32_t convType,
                                                           std::string_view convId) {
  // A special type takes its fixed identifier and ignores convId, so a blank convId is an error
  // only for the other types.
  std::string id(fixedConvIdOf(convType));
  if (id.empty()) id = constant::TrimSpace(convId);
  if (id.empty()) return std::unexpected(sdkerrs::ErrArgs()->WrapMsg("sourceID empty"));
  if (!db_) return std::unexpected(ErrDatabaseNotReady());
  // Any failed read, not only a missing row, leads on to the server.
  if (auto stored = db_->GetConversation(ctx.get(), id, convType)) return stored;

  // The task's bound space: the host asks for the conversation of the space it shows.
  auto fetched = getConversationFromServer(ctx, "", id, convType);
  if (!fetched) return std::unexpected(fetched.error());
  // The outer result says whether the request worked; the inner optional is empty when it worked
  // but brought no conversation.
  if (!*fetched) return std::unexpected(sdkerrs::ErrArgs()->WrapMsg("conversation not found"));

  // Two callers may both have fetched it: the second read under the lock keeps one insert.
  constexpr std::string_view kReason = "GetOneConversation.insert";
  lockConvSync(ctx, kReason);
  // The returns inside the lambda lead to the unlock below; a return straight from the method here
  // would leave the lock held.
  Result<LocalConversation> out = [&]() -> Result<LocalConversation> {
    if (auto stored = db_->GetConversation(ctx.get(), id, convType)) return stored;
    LocalConversation row = std::move(**fetched);
    if (auto err = db_->InsertConversation(ctx.get(), row)) return std::unexpected(err);
    return row;
  }();
  unlockConvSync(ctx, kReason);
  return out;
}

Result<LocalConversation> Conversation::EnsureLocalConversation(const ccontext::ContextPtr& ctx, int32_t convType,
                                                                std::string_view convId) {
  std::string id(fixedConvIdOf(convType));
  if (id.empty()) id = constant::TrimSpace(convId);
  // The identifier is made only to test the type and is then dropped: an empty one ends the call
  // before a conversation is looked up or requested.
  if (getConversationIDBySessionType(id, convType).empty()) {
    return std::unexpected(sdkerrs::ErrArgs()->WrapMsg("unsupported sessionType", {"sessionType", convType}));
  }
  return GetOneConversation(ctx, convType, id);
}

std::string Conversation::getConversationIDBySessionType(std::string_view id, int32_t sessionType) const {
  const std::string account = firstNonEmptySpecialAccount(id, loginUserID_);
  const std::string space = convSpace();
  switch (sessionType) {
    case constant::SingleChatType: return utils::ConversationIDFromConv(space, sessionType, id, loginUserID_);
    case constant::GroupChatType: return utils::ConversationIDFromConv(space, sessionType, id, "");
    case constant::MemosChatType:
    case constant::NotificationChatType:
    case constant::SelfCmdSyncChatType:
      // These three types pass the account chosen above, while shared broadcast below passes none.
      return utils::ConversationIDFromConv(space, sessionType, fixedConvIdOf(sessionType), account);
    case constant::SharedBroadcastChatType:
      return utils::ConversationIDFromConv(space, sessionType, fixedConvIdOf(sessionType), "");
    // The empty string marks an unsupported type, which EnsureLocalConversation turns into its
    // error.
    default: return {};
  }
}

std::string Conversation::GetConversationIDBySessionType(std::string_view id, int32_t sessionType) const {
  return getConversationIDBySessionType(id, sessionType);
}

}  // namespace pc::conversation_msg
