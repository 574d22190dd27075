// The platform calls of the conversation list: delete, set and the paged pull of one space.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "export/api_impl/core/platform_session/base/session_host.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::platform_session {

// Deletes the conversation on the server. Both ids are sent trimmed; a blank one fails with
// 50120 before any request.
errs::Error postPlatformConversationDelete(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                                           std::string_view operationId, std::string_view spaceId,
                                           std::string_view convId, int32_t convType);

// {"spaceId": trimmed space, "convId": conversation id as given, "convType"} with every field of
// `fields` copied over it (a given field of the same name wins). 50110 for a blank space or id.
std::expected<nlohmann::json, errs::Error> buildPlatformConversationSetBody(std::string_view spaceId,
                                                                           int32_t convType,
                                                                           std::string_view convId,
                                                                           const nlohmann::json& fields);
errs::Error postPlatformConversationSet(const ccontext::ContextPtr& ctx, PlatformSessionHost* host,
                                        std::string_view operationId, const nlohmann::json& body);

struct PlatformPullListPage {
  std::vector<vymodel::ConvVO> ConvList;
  std::vector<vymodel::ConvVO> ChangeList;
  bool HasMore = false;
  std::string Cursor;
  bool Reset = false;
  int64_t Baseline = 0;
};

// The baseline of a pull answer: a whole JSON number, or a text holding a decimal 64-bit integer
// (trimmed). Anything else reads 0: null, a fraction, a number out of range, other text.
int64_t parsePullBaseline(const nlohmann::json& value);

inline constexpr int32_t kPullListDefaultPageSize = 20;
inline constexpr int32_t kPullListDefaultType = 1;

// One page of the space's conversation changes since `baseline`. A page size or type that is not
// positive becomes 20 or 1. Needs a live token (50102), then a non-blank space (50110). The
// answer's baseline may be a number or a decimal text; an empty answer is an empty page.
std::expected<PlatformPullListPage, errs::Error> fetchPlatformPullListPage(
    const ccontext::ContextPtr& ctx, PlatformSessionHost* host, std::string_view operationId,
    std::string_view spaceId, int64_t baseline, std::string_view cursor, int32_t pageSize, int32_t type);
// Decodes the data of a pull-list answer ("" gives an empty page).
std::expected<PlatformPullListPage, errs::Error> parsePlatformPullListPage(std::string_view data);

// The space a pull works in: the notify space bound to the calling task, else the instance's
// current space; trimmed.
std::string pullSpaceId(const PlatformSessionHost* host);

}  // namespace pc::api_impl::platform_session
