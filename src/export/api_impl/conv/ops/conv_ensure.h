// Making sure the engine holds a local row for a host conversation before anything is written to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::conv_ops {

struct EnsuredConv {
  std::string engineConvId;  // set whenever the key could be resolved, even when the ensure failed
  errs::Error err;
};

// 50102 without an instance or a signed-in engine. A special id sets its own type. Chats and the
// special conversations are fetched from the server and stored when missing; any other type must
// already have a row (else 50120).
EnsuredConv ensureLocalOmbrixConversation(core::CoreInstance* inst, const ccontext::ContextPtr& ctx, int32_t convType,
                                          const std::string& convId);

}  // namespace pc::api_impl::conv_ops
