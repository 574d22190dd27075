/*
 * Reads and edits the local extension text of one stored message through the engine's conversation
 * object. The read returns the text undecoded. The edit hands the engine a callback that receives
 * the stored row and returns the new text, so the decoding and the change happen inside the
 * engine's operation.
 */
#include "export/api_impl/msg/local_ex/local_ex_store.h"

#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "internal/conversation_msg/conv_lookups.h"
#include "pkg/ccontext/notify_space.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_local_ex {

std::string loadStoredLocalEx(core::CoreInstance* inst, std::string_view tId, int32_t convType,
                              std::string_view convId, std::string_view msgId) {
  if (!inst || !inst->userCtx || text::IsBlank(convId) || msgId.empty()) return {};
  auto conv = engine_runtime::conversationOf(*inst);
  if (!conv) return {};
  conversation_msg::ConversationArgs arg;
  arg.SpaceId = ccontext::NotifySpaceOfG();
  arg.ConvType = convType;
  arg.ConvId = std::string(convId);
  arg.ClientMsgIDList = {std::string(msgId)};
  const auto found = conv->FindMessageList(guard::instCtx(inst, tId), {arg});
  // Calling front() on an empty list is undefined, so both levels are checked before the text is
  // taken.
  if (found.FindResultItems.empty() || found.FindResultItems.front().MessageList.empty()) return {};
  return found.FindResultItems.front().MessageList.front().LocalEx;
}

errs::Error mutateMessageLocalEx(core::CoreInstance* inst, std::string_view tId, const vymodel::Message& msg,
                                 const LocalExEdit& edit) {
  // A missing precondition returns nullptr, as a stored edit does, so the result does not tell the
  // two apart.
  if (!inst || !edit || !inst->userCtx) return nullptr;
  const std::string convId = text::Trimmed(msg.convId);
  const std::string msgId = text::Trimmed(msg.msgId);
  if (convId.empty() || msgId.empty()) return nullptr;
  auto conv = engine_runtime::conversationOf(*inst);
  if (!conv) return nullptr;
  const int16_t elemType = msg.elemType;
  // The callback edits the row the engine passes in, not the caller's `msg`, which may be older
  // than the store.
  auto written = conv->MutateMessageLocalEx(
      guard::instCtx(inst, tId), msg.convType, convId, msgId,
      [&](const model_struct::LocalChatLog& stored) -> std::optional<std::string> {
        return msg_ex::editStoredLocalEx(stored.LocalEx, elemType, edit);
      });
  return written ? nullptr : written.error();
}

}  // namespace pc::api_impl::msg_local_ex
