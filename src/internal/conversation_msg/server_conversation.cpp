// One conversation's detail from the server, for conversations the store does not know (yet).
#include "compat/vymodel/conversation.h"
#include "compat/vymodel/ids.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/api/routes.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/constant/constant.h"
#include "vylog/vylog.h"

namespace pc::conversation_msg {

// The result has two layers: a failed request is the error, while a successful one holds an
// optional that may be without a row. The id and type asked for are handed to the conversion along
// with the server's record.
Result<std::optional<LocalConversation>> Conversation::getConversationFromServer(const ccontext::ContextPtr& ctx,
                                                                                 std::string_view spaceID,
                                                                                 const std::string& convId,
                                                                                 int32_t convType) {
  vymodel::GetConversationDetailReq req;
  // Trimming only tests for a blank id, which falls back to the space bound to the context; any
  // other id is sent as given.
  req.spaceId = constant::TrimSpace(spaceID).empty() ? ccontext::BoundSpaceId(ctx.get()) : std::string(spaceID);
  req.convId = convId;
  req.convType = convType;
  auto record = api::GetConversationDetail.Invoke(ctx, req);
  if (!record) return std::unexpected(record.error());
  return localConversationFromRemoteVO(&*record, convId, convType);
}

// Folds both layers of getConversationFromServer into one optional. A failed request is logged
// here and then looks to the caller just like a conversation without a row. Of the given row only
// the space, id and type are used, as the address of the request.
std::optional<LocalConversation> Conversation::fetchServerConversationForIncoming(const ccontext::ContextPtr& ctx,
                                                                                  const LocalConversation* row) {
  if (!row || constant::TrimSpace(row->ConvId).empty()) return std::nullopt;
  auto fetched = getConversationFromServer(ctx, row->SpaceId, row->ConvId, row->ConvType);
  if (!fetched) {
    vylog::Error(ctx.get(), "fetchServerConversationForIncoming", fetched.error(),
                 {"convId", row->ConvId, "convType", row->ConvType});
    return std::nullopt;
  }
  return *fetched;
}

}  // namespace pc::conversation_msg
