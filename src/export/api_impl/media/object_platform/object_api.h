// The platform's object API for one instance (prepare, parts complete, detail) and the public
// download address of a stored object. Every call needs the instance's live access token (50102).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/media/object_platform/object_records.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::file_object_platform {

inline constexpr std::string_view kPreparePath = "/platform/node/object/prepare";
inline constexpr std::string_view kPartsCompletePath = "/platform/node/object/partsComplete";
inline constexpr std::string_view kDetailPath = "/platform/node/object/detail";

std::expected<objectPrepareResponse, errs::Error> prepareObjectUpload(const ccontext::ContextPtr& ctx,
                                                                      core::CoreInstance* inst,
                                                                      std::string_view operationId,
                                                                      const objectPrepareRequest& request);
// A blank object id: 50110. An answer without "objectId" gets the requested one.
std::expected<objectPartsCompleteResponse, errs::Error> completeObjectParts(
    const ccontext::ContextPtr& ctx, core::CoreInstance* inst, std::string_view operationId, std::string_view objectId,
    const std::vector<objectPartCompleteItem>& items);
// A blank object id: 50110.
std::expected<objectDetailResponse, errs::Error> getObjectDetail(const ccontext::ContextPtr& ctx,
                                                                 core::CoreInstance* inst,
                                                                 std::string_view operationId,
                                                                 std::string_view objectId);

// The trimmed text "objectId" / "providerId" of a summary; empty when missing or not text.
std::string objectIDFromSummary(const nlohmann::json& summary);
std::string providerIdFromSummary(const nlohmann::json& summary);

// The first part's address of the endpoint ("default" when blank), else the endpoint's prefix
// joined with the first part's key; empty when neither gives one.
std::string publicDownloadURLFromDetail(const objectDetailResponse& detail, std::string_view endpoint);
// Both trimmed; empty when either is. Exactly one "/" between a prefix and a path that meet with
// slashes on both sides or on neither.
std::string joinPublicDownloadURL(std::string_view prefix, std::string_view path);
// The detail's public address; 50133 when it gives none.
std::expected<std::string, errs::Error> resolveObjectPublicURL(const ccontext::ContextPtr& ctx,
                                                               core::CoreInstance* inst, std::string_view operationId,
                                                               std::string_view objectId);

}  // namespace pc::api_impl::file_object_platform
