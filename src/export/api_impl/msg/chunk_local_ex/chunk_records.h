// The two transfer session records of a message's local extension: the upload session of one local
// file ("uploadChunkResult", by trimmed local path) and the download catalog of one object
// ("downloadChunkResult", by trimmed object id).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::msg_chunk_local_ex {

struct uploadChunkPart {
  int32_t partIndex = 0;
  int64_t partOffset = 0;  // in the plain file
  int64_t partSize = 0;    // plain length
  std::string partMd5;
  std::string objectKey;
  std::string uploadUrl;   // dropped once the part completed
  std::string etag;
  PC_JSONX_FIELDS(uploadChunkPart, PC_JX(partIndex), PC_JX(partOffset), PC_JX(partSize), PC_JX(partMd5, jsonx::kOpt),
                  PC_JX(objectKey, jsonx::kOpt), PC_JX(uploadUrl, jsonx::kOpt), PC_JX(etag, jsonx::kOpt))
};

struct uploadChunkLocal {
  std::string objectId;
  std::string providerId;
  std::string originMd5;
  std::string localPath;
  std::vector<uploadChunkPart> uploadParts;     // still to send, in the prepare answer's order
  std::vector<uploadChunkPart> completedParts;  // sent, in the order they finished
  PC_JSONX_FIELDS(uploadChunkLocal, PC_JX(objectId, jsonx::kOpt), PC_JX(providerId, jsonx::kOpt),
                  PC_JX(originMd5, jsonx::kOpt), PC_JX(localPath, jsonx::kOpt), PC_JX(uploadParts, jsonx::kOpt),
                  PC_JX(completedParts, jsonx::kOpt))

  // Some pending part still has an upload address.
  bool hasRemainingURL() const;
  // Moves the pending part of that index to the completed ones (without its address, with the ETag
  // when one is given). False, changing nothing, when the index is completed already or not pending.
  bool markCompleted(int32_t partIndex, std::string_view etag);
};

struct downloadChunkPart {
  int32_t partIndex = 0;
  int64_t partOffset = 0;  // in the plain object
  int64_t wireSize = 0;    // as the object store serves it
  int64_t plainSize = 0;   // estimated, then measured once downloaded
  std::string objectKey;
  std::string downloadUrl;
  bool done = false;
  PC_JSONX_FIELDS(downloadChunkPart, PC_JX(partIndex), PC_JX(partOffset), PC_JX(wireSize), PC_JX(plainSize),
                  PC_JX(objectKey, jsonx::kOpt), PC_JX(downloadUrl, jsonx::kOpt), PC_JX(done, jsonx::kOpt))
};

struct downloadChunkLocal {
  std::string objectId;
  std::string providerId;
  std::vector<downloadChunkPart> parts;
  PC_JSONX_FIELDS(downloadChunkLocal, PC_JX(objectId, jsonx::kOpt), PC_JX(providerId, jsonx::kOpt),
                  PC_JX(parts, jsonx::kOpt))

  // Usable for that object: same trimmed id, a provider, at least one part, and every part with a
  // key and an address.
  bool catalogReady(std::string_view objectId) const;
};

using UploadChunkMap = std::map<std::string, uploadChunkLocal>;
using DownloadChunkMap = std::map<std::string, downloadChunkLocal>;

}  // namespace pc::api_impl::msg_chunk_local_ex
