// From a call's context JSON to the active core it names, or the reason the call cannot reach it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "export/pc_impl/host_types.h"
#include "export/api_intf/icore.h"
#include "tools/errs/errs.h"

namespace pc::pc_impl {

// The resolve errors (compared with errs::Is); their texts are the messages the host sees.
const errs::Error& ErrCoreNotInit();     // "core not initialized"
const errs::Error& ErrCorePtrMissing();  // "core ptr missing"
const errs::Error& ErrCorePtrStale();    // "core ptr stale"
const errs::Error& ErrCtxInvalid();      // "ctx invalid"

struct InvokeCtx {
  std::string corePtr;
  std::string operationId;  // the host's tId, possibly empty; empty after a context error
  errs::Error err;
};
InvokeCtx parseInvokeCtx(std::string_view ctx);

struct ValidatedCore {
  std::shared_ptr<api_intf::ICore> core;
  errs::Error err;
};
ValidatedCore validateActiveCorePtr(std::string_view corePtr);

struct ResolvedInvoke {
  std::shared_ptr<api_intf::ICore> core;
  std::string params;
  std::string operationId;
  errs::Error err;
};
ResolvedInvoke resolveInvoke(std::string params, std::string_view ctx);

struct InvokeErrorAnswer {
  int32_t code = -1;
  std::string strCode;
  std::string message;
};
InvokeErrorAnswer invokeErrorStrCode(const errs::Error& err);

// Delivers a resolve error through the host's callback (when there is one) on this thread.
void emitInvokeErrorCallback(cb callback, void* extra, const errs::Error& err);

}  // namespace pc::pc_impl
