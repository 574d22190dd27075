// The page of friend or group applications as the platform answers it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::platform_session {

struct applyListPageData {
  std::vector<nlohmann::json> requests;
  PC_JSONX_FIELDS(applyListPageData, PC_JX(requests))
};

struct applyListPageEnvelope {
  std::string lastCursor;
  std::string cntCursor;
  bool hasMore = false;
  applyListPageData data;
  std::vector<nlohmann::json> requests;  // older answers put the rows here
  int64_t total = 0;
  PC_JSONX_FIELDS(applyListPageEnvelope, PC_JX(lastCursor), PC_JX(cntCursor), PC_JX(hasMore), PC_JX(data),
                  PC_JX(requests), PC_JX(total))
};

// Empty input gives an empty page; undecodable input the decoder's error. The rows are always
// found in data.requests: the top-level list stands in when that is empty.
std::expected<applyListPageEnvelope, errs::Error> parseApplyListPageRaw(std::string_view bytes);

}  // namespace pc::api_impl::platform_session
