// The records of the platform's object API: the prepare request and answer, the parts-complete
// items and answer, and the detail answer. The prepare request is written in its declared key order.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::file_object_platform {

// Offset and size count different things: the offset runs over plain bytes, the size is what goes
// over the wire. Where the two lengths differ, adding partSize to partOffset does not give the
// next part's offset.
struct objectPreparePartDecl {
  int32_t partIndex = 0;
  int64_t partOffset = 0;  // plain offset
  int64_t partSize = 0;    // wire size
  std::string partMd5;     // of the plain part
  PC_JSONX_FIELDS(objectPreparePartDecl, PC_JX(partIndex), PC_JX(partOffset), PC_JX(partSize), PC_JX(partMd5))
};

struct objectPrepareExtProp {
  std::string endpointType;
  PC_JSONX_FIELDS(objectPrepareExtProp, PC_JX(endpointType))
};

// The order inside PC_JSONX_FIELDS is the order of the written keys, so moving an entry changes
// the request text.
struct objectPrepareRequest {
  std::string originObjectName;
  std::string originObjectExt;
  int64_t originTotalSize = 0;
  std::string originContentMd5;
  std::string providerId;
  std::string endpointType;  // always sent, empty
  // Optional, so a list that was not set stays distinct from an empty one. Unlike extProp and
  // contentType it is listed without kOpt.
  std::optional<std::vector<objectPreparePartDecl>> parts;
  std::optional<objectPrepareExtProp> extProp;
  std::string contentType;
  PC_JSONX_FIELDS(objectPrepareRequest, PC_JX(originObjectName), PC_JX(originObjectExt), PC_JX(originTotalSize),
                  PC_JX(originContentMd5), PC_JX(providerId), PC_JX(endpointType), PC_JX(parts),
                  PC_JX(extProp, jsonx::kOpt), PC_JX(contentType, jsonx::kOpt))
};

// Has the same index, offset, size and digest fields as objectPreparePartDecl, plus the key and
// the upload address for that part.
struct objectPartUploadView {
  int32_t partIndex = 0;
  int64_t partOffset = 0;
  int64_t partSize = 0;
  std::string partMd5;
  std::string objectKey;
  std::string uploadUrl;
  PC_JSONX_FIELDS(objectPartUploadView, PC_JX(partIndex), PC_JX(partOffset), PC_JX(partSize), PC_JX(partMd5),
                  PC_JX(objectKey), PC_JX(uploadUrl))
};

struct objectPrepareResponse {
  bool reused = false;
  bool needUpload = false;
  // Null until an answer fills it; objectIDFromSummary and providerIdFromSummary accept that and
  // return empty text.
  nlohmann::json object;  // summary map
  std::vector<objectPartUploadView> parts;
  PC_JSONX_FIELDS(objectPrepareResponse, PC_JX(reused), PC_JX(needUpload), PC_JX(object), PC_JX(parts))
};

struct objectPartCompleteItem {
  int32_t partIndex = 0;
  std::string etag;
  std::string partMd5;
  PC_JSONX_FIELDS(objectPartCompleteItem, PC_JX(partIndex), PC_JX(etag), PC_JX(partMd5))
};

struct objectPartsCompleteRequest {
  std::string objectId;
  // completeObjectParts sets this even for an empty item list, so its requests hold a list and not
  // an unset value.
  std::optional<std::vector<objectPartCompleteItem>> parts;
  PC_JSONX_FIELDS(objectPartsCompleteRequest, PC_JX(objectId), PC_JX(parts))
};

// The false default matters: an answer without content must not read as a completed object.
struct objectPartsCompleteResponse {
  std::string objectId;
  bool objectCompleted = false;
  PC_JSONX_FIELDS(objectPartsCompleteResponse, PC_JX(objectId), PC_JX(objectCompleted))
};

struct objectDetailPart {
  int32_t partIndex = 0;
  int64_t partOffset = 0;
  int64_t partSize = 0;
  std::string objectKey;
  std::string providerId;
  // Endpoint name to a ready address. publicDownloadURLFromDetail prefers this over a prefix
  // joined with objectKey.
  std::map<std::string, std::string> publicDownloadUrls;
  PC_JSONX_FIELDS(objectDetailPart, PC_JX(partIndex), PC_JX(partOffset), PC_JX(partSize), PC_JX(objectKey),
                  PC_JX(providerId), PC_JX(publicDownloadUrls))
};

struct objectDetailResponse {
  nlohmann::json object;  // summary map
  // Order matters to the address lookup, which takes the front element.
  std::vector<objectDetailPart> parts;
  // Also keyed by endpoint name, but held once for the object; used when the first part has no
  // direct address.
  std::map<std::string, std::string> downloadUrlPrefixes;
  PC_JSONX_FIELDS(objectDetailResponse, PC_JX(object), PC_JX(parts), PC_JX(downloadUrlPrefixes))
};

}  // namespace pc::api_impl::file_object_platform
