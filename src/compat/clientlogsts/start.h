// The process-wide remote log shipping: one hook on the process logger, made by the first Start.
#pragma once

#include <memory>
#include <string_view>

#include "compat/clientlogsts/options.h"
#include "compat/clientlogsts/sls_hook.h"

namespace pc::clientlogsts {

// The surroundings of the process-wide shipper; takes effect only before the first Start.
void SetOptions(Options options);

// Stores the product and version credentials are asked for (every call). The first call also makes
// the hook and adds it to the process logger.
void Start(std::string_view product, std::string_view version);

// The process-wide hook; null before the first Start.
std::shared_ptr<SLSHook> ProcessHook();
// The process-wide credential operation (the memory cache Start's hook uses).
std::expected<discovery::ClientLogStsData, errs::Error> EnsureCredential(const transport::CallCtx& ctx,
                                                                         std::string_view product,
                                                                         std::string_view version);

}  // namespace pc::clientlogsts
