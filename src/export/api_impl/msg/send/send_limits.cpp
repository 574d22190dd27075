/*
 * Refuses an oversized attachment before it is uploaded, and keeps a failed local copy of a
 * message that cannot go out. The send road also uses the storing step by itself when there is no
 * connection.
 */
#include "export/api_impl/msg/send/send_limits.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "export/api_impl/msg/send/instance_map.h"
#include "export/api_impl/msg/send/send_build.h"
#include "export/api_impl/msg/upload/resource_limit.h"
#include "omb_rix_sdk_callback/listeners.h"
#include "pkg/ccontext/ccontext.h"

namespace pc::api_impl::msg_send {

errs::Error rejectOversizedResource(const ccontext::ContextPtr& ctx, core::CoreInstance& inst,
                                    const vymodel::Message& msg) {
  if (!msg_upload::resourceExceeds(msg, msg_upload::kResourceSizeLimit)) return nullptr;
  // Stored before the sink reports, because the failure report may look up the stored copy and
  // writes its prompt there.
  persistLocalSendFail(ctx, inst, msg);
  if (auto sink = ccontext::GetSendMessageCallback<omb_rix_sdk_callback::SendMsgCallBack>(ctx.get())) {
    sink->OnError(errcode::kFileOversize, "err_file_oversize");
  }
  return errcode::New(errcode::kFileOversize);
}

void persistLocalSendFail(const ccontext::ContextPtr& ctx, core::CoreInstance& inst, const vymodel::Message& msg) {
  auto conv = engine_runtime::conversationOf(inst);
  if (!conv) return;
  auto rec = buildSendMsgStruct(ctx, &inst, &msg);
  if (!rec) return;
  const msg_map::Routing routing = resolveRouting(&inst, msg.convType, msg.convId);
  // An error here means no copy was stored, so there is nothing to mark.
  if (conv->EnsureLocalSendingMessage(ctx, &*rec, routing.recvId, routing.groupId)) return;
  conv->MarkSendingFailedIfPresent(ctx, &*rec);
}

}  // namespace pc::api_impl::msg_send
