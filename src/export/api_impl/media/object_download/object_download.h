// The two object downloads of message media, blocking on the caller's task:
// - the catalog download of an object id: its parts, listed by the object detail and kept with the
//   message, fetched one after another into the object's part staging directory (a part whose file
//   is complete is skipped, so a later attempt resumes), then joined into the destination;
// - the direct download of one small object (a thumbnail or a cover) by provider and key, through
//   the provider's download prefix, written straight to the destination.
// Both are stopped by the task key's cancel signal (50131) and by a transfer that stops moving
// (50105); the part files and the catalog of a stopped catalog download stay for the next attempt.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/msg/progress/transfer_progress.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::file_object_download {

// A direct object is a thumbnail or a cover, tens of KiB: anything beyond this is refused (50133).
inline constexpr int64_t kDirectObjectMaxBytes = int64_t{32} * 1024 * 1024;

// `knownTotal` 0 or less: the parts' sizes give the progress total. A blank object id: 50110. The
// stored catalog is used when it is ready for the object, else the detail is fetched. A part refused
// with 400, 403 or 404 makes the call fetch the catalog once more and retry that part once. The join
// is checked (50133, and no destination) before anything is reported as done.
errs::Error downloadObjectToFile(const ccontext::ContextPtr& ctx, std::string_view operationId,
                                 std::string_view objectId, const std::string& destPath, std::string_view taskKey,
                                 int64_t knownTotal, core::CoreInstance* inst, const vymodel::Message* msg,
                                 const msg_progress::MsgProgressIdent& ident);

// A blank provider or key: 50110; no prefix known for the provider: 50133. A non-blank access token
// makes sure the selected node's provider list is loaded first (its failure is ignored).
errs::Error downloadDirectObjectToFile(const ccontext::ContextPtr& ctx, std::string_view operationId,
                                       std::string_view accessToken, std::string_view providerId,
                                       std::string_view objectKey, const std::string& destPath,
                                       std::string_view taskKey, int64_t knownSize, core::CoreInstance* inst,
                                       const msg_progress::MsgProgressIdent& ident);

namespace testing_hooks {
// Replaces the direct download's byte limit (0 or less restores kDirectObjectMaxBytes).
void SetDirectObjectMaxBytes(int64_t limit);
}  // namespace testing_hooks

}  // namespace pc::api_impl::file_object_download
