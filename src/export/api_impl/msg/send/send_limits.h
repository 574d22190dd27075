// Sends the road refuses before anything goes out, stored and reported as failed: the copy is kept
// locally (status 3) so the host can show it and send it again.
#pragma once

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_send {

// 50134 "err_file_oversize" when a local attachment still to upload is above 100 MiB, after the
// failed copy is stored and the send's sink (under "callback" in `ctx`) has reported it.
errs::Error rejectOversizedResource(const ccontext::ContextPtr& ctx, core::CoreInstance& inst,
                                    const vymodel::Message& msg);
// Stores the message as sending, then marks it failed; nothing when no record can be built or
// stored.
void persistLocalSendFail(const ccontext::ContextPtr& ctx, core::CoreInstance& inst, const vymodel::Message& msg);

}  // namespace pc::api_impl::msg_send
