// The host's parameters of the complaint calls and of the local object upload, and the upload's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::complaint {

// The target type that names the node itself.
inline constexpr int32_t kNodeTargetType = 3;

struct complaintSubmitParam {
  int32_t targetType = 0;
  std::string targetId;
  std::string targetName;
  int32_t reason = 0;
  std::string content;
  std::optional<std::vector<std::string>> attachmentObjectIds;
  PC_JSONX_FIELDS(complaintSubmitParam, PC_JX(targetType), PC_JX(targetId), PC_JX(targetName), PC_JX(reason),
                  PC_JX(content), PC_JX(attachmentObjectIds))
};

struct complaintListParam {
  std::optional<std::string> lastCursor;
  int64_t limit = 0;
  PC_JSONX_FIELDS(complaintListParam, PC_JX(lastCursor), PC_JX(limit))
};

struct complaintIdParam {
  std::string complaintId;
  PC_JSONX_FIELDS(complaintIdParam, PC_JX(complaintId))
};

struct objectUploadLocalParam {
  std::string path;
  PC_JSONX_FIELDS(objectUploadLocalParam, PC_JX(path))
};

struct objectUploadLocalResult {
  std::string objectId;
  std::string providerId;
  std::string objectKey;
  PC_JSONX_FIELDS(objectUploadLocalResult, PC_JX(objectId), PC_JX(providerId), PC_JX(objectKey))
};

// The platform's data as a JSON object; {} for empty, null, non-object or undecodable data.
nlohmann::json decodeComplaintJSON(std::string_view data);

}  // namespace pc::api_impl::complaint
