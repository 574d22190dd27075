// The three runners between a C entry point and the same-named operation of the active core.
#pragma once

#include <memory>
#include <string>

#include "export/pc_impl/host_types.h"
#include "export/api_intf/icore.h"
#include "export/api_intf/rlt_callback.h"
#include "export/api_model/chan.h"

namespace pc::pc_impl {

// Returns "method run end" once the operation's answer has been delivered (or at once after a
// resolve error, which is delivered on this thread).
char* runAsyncCoreMethod(const char* name, const char* params, const char* ctx, cb callback, void* extra,
                         api_intf::AsyncOperation op) noexcept;
// The same for sign-in and registration; returns "<name> Done".
char* runLoginRegistMethod(api_intf::AsyncOperation op, const char* name, const char* params, const char* ctx,
                           cb callback, void* extra) noexcept;
// The operation's own answer text, or the envelope of a resolve error.
char* runSyncCoreMethod(const char* name, const char* params, const char* ctx, api_intf::SyncOperation op) noexcept;

// The sink that logs an answer, hands its envelope to the host and then signals `done`.
std::unique_ptr<api_intf::IRltCallback> makeTracingRltCallback(std::string name, std::string operationId,
                                                               std::shared_ptr<api_intf::ICore> core, cb callback,
                                                               void* extra, std::shared_ptr<api_model::Chan> done);

}  // namespace pc::pc_impl
