// The download catalog of an object: built from the platform's object detail (parts in offset
// order, each with its address and sizes) and kept with the message, so a later attempt resumes.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/media/object_platform/object_records.h"
#include "export/api_impl/msg/chunk_local_ex/chunk_records.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::file_object_download {

// "originTotalSize" of the summary as a 64-bit integer, a floating-point number or base-10 text;
// 0 when absent, of another kind or negative.
int64_t originTotalSizeFromSummary(const nlohmann::json& summary);

// Parts sorted by offset, then index. A part's address is its own "default" download address, else
// the detail's "default" prefix joined with its key. Its plain size is the distance to the next
// part's offset; the last one's is the object's size minus its offset (0 when that size is not
// known). 50133 when the detail has no parts, a part lacks its address or key, or no provider is named.
std::expected<msg_chunk_local_ex::downloadChunkLocal, errs::Error> downloadCatalogFromDetail(
    std::string_view objectId, const file_object_platform::objectDetailResponse& detail);

// The object's detail fetched, turned into a catalog and stored with the message (a message that is
// not stored keeps nothing). `originTotalSize`, when given, receives the object's size (0: unknown).
std::expected<msg_chunk_local_ex::downloadChunkLocal, errs::Error> fetchAndStoreDownloadCatalog(
    const ccontext::ContextPtr& ctx, std::string_view operationId, std::string_view objectId,
    core::CoreInstance* inst, const vymodel::Message* msg, int64_t* originTotalSize = nullptr);

// An objectHTTPError (also wrapped) of 400, 403 or 404: the catalog's addresses are stale.
bool isRetryDownloadHTTP(const errs::Error& err);

}  // namespace pc::api_impl::file_object_download
