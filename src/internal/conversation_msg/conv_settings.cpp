// Changes the host makes to conversation rows: drafts, hiding, column patches, and the settings
// sent to the server.
#include <set>

#include "compat/vymodel/conversation.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/api/routes.h"
#include "pkg/common/dispatch.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {
namespace {

// A patch names columns of one row; rewriting these would move the row to another conversation.
const std::set<std::string, std::less<>>& patchRefusedColumns() {
  static const auto* columns = new std::set<std::string, std::less<>>{"space_id", "conv_id", "conv_type"};
  return *columns;  // never destroyed: read by engine tasks until the process ends
}

// The request as the server expects it: the row's conversation where the request names none.
vymodel::SetConversationsReq setConversationBody(const vymodel::SetConversationsReq* request,
                                                 const LocalConversation& row) {
  vymodel::SetConversationsReq body = request ? *request : vymodel::SetConversationsReq{};
  if (body.convId.empty()) body.convId = row.ConvId;
  if (body.convType == 0) body.convType = row.ConvType;
  return body;
}

}  // namespace

errs::Error Conversation::HideConversation(const ccontext::ContextPtr& ctx, int32_t convType,
                                           const std::string& convId) const {
  const msgConvKey key = msgConvKeyOf(convType, convId);
  return resetConversationByKey(ctx, key.ConvType, key.ConvId);
}

errs::Error Conversation::HideAllConversations(const ccontext::ContextPtr& ctx) const {
  if (!db_) return ErrDatabaseNotReady();
  return db_->ResetAllConversation(ctx.get());
}

errs::Error Conversation::SetConversationDraft(const ccontext::ContextPtr& ctx, int32_t convType,
                                               std::string_view convId, const std::string& text) {
  return SetConversationDraftLocal(ctx, convType, convId, text, /*report=*/true);
}

errs::Error Conversation::SetConversationDraftLocal(const ccontext::ContextPtr& ctx, int32_t convType,
                                                    std::string_view convId, const std::string& text, bool report) {
  const msgConvKey key = msgConvKeyOf(convType, convId);
  auto row = dbGetConversationByKey(ctx, key.ConvType, key.ConvId);
  if (!row) return row.error();
  errs::Error err = text.empty() ? db_->RemoveConversationDraft(ctx.get(), row->ConvId, row->ConvType, "")
                                 : db_->SetConversationDraftDB(ctx.get(), row->ConvId, row->ConvType, text);
  if (err) return err;
  if (report) {
    std::vector<LocalConvKey> keys;
    if (key.Valid()) keys.push_back({key.ConvId, key.ConvType});
    if (auto postErr = common::DispatchUpdateConversation(ctx, "", ConvActChangedByKeys, std::move(keys),
                                                          conversationEventQueue_)) {
      vylog::Warn(ctx.get(), "SetConversationDraftLocal report failed", postErr);
    }
  }
  return nullptr;
}

// The row is read under the sync lock, but the lock is not held across the request: the inbound
// pipeline takes the same lock and would wait for the server otherwise. Nothing local is written.
errs::Error Conversation::SetConversation(const ccontext::ContextPtr& ctx, int32_t convType, std::string_view convId,
                                          const vymodel::SetConversationsReq* request) {
  const msgConvKey key = msgConvKeyOf(convType, convId);
  constexpr std::string_view kReason = "SetConversation";
  lockConvSync(ctx, kReason);
  auto row = dbGetConversationByKey(ctx, key.ConvType, key.ConvId);
  unlockConvSync(ctx, kReason);
  if (!row) return row.error();
  return api::SetConversations.Execute(ctx, setConversationBody(request, *row));
}

errs::Error Conversation::PatchLocalConversationFields(const ccontext::ContextPtr& ctx, int32_t convType,
                                                       std::string_view convId, const ColumnMap* fields) {
  if (!fields || fields->empty()) return nullptr;
  for (const auto& [name, value] : *fields) {
    if (patchRefusedColumns().contains(name)) {
      return sdkerrs::ErrArgs()->WrapMsg("key column cannot be patched", {"column", name});
    }
  }
  const msgConvKey key = msgConvKeyOf(convType, convId);
  return dbUpdateConvColsByKey(ctx, key.ConvType, key.ConvId, *fields);
}

}  // namespace pc::conversation_msg
