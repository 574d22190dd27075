/*
 * Answers whether a stored transfer session can still be used, and moves upload parts from pending
 * to completed as they finish.
 */
#include "export/api_impl/msg/chunk_local_ex/chunk_records.h"

#include <algorithm>

#include "tools/text/text.h"

namespace pc::api_impl::msg_chunk_local_ex {

bool uploadChunkLocal::hasRemainingURL() const {
  return std::any_of(uploadParts.begin(), uploadParts.end(),
                     [](const uploadChunkPart& p) { return !text::IsBlank(p.uploadUrl); });
}

// With pending parts 1, 2, 2, completing 2 leaves only 1 pending, adds a single 2 to the completed
// parts and returns true; a second call for 2 returns false.
bool uploadChunkLocal::markCompleted(int32_t partIndex, std::string_view etag) {
  for (const auto& p : completedParts) {
    if (p.partIndex == partIndex) return false;
  }
  auto it = std::find_if(uploadParts.begin(), uploadParts.end(),
                         [&](const uploadChunkPart& p) { return p.partIndex == partIndex; });
  if (it == uploadParts.end()) return false;
  // The move empties the strings of the listed part but leaves its integer partIndex, so the erase
  // below still finds it.
  uploadChunkPart done = std::move(*it);
  // Every pending part of this index goes: a part listed twice must not be sent again.
  std::erase_if(uploadParts, [&](const uploadChunkPart& p) { return p.partIndex == partIndex; });
  done.uploadUrl.clear();
  if (!etag.empty()) done.etag = std::string(etag);
  completedParts.push_back(std::move(done));
  return true;
}

bool downloadChunkLocal::catalogReady(std::string_view id) const {
  // The check for no parts is needed because all_of is true for an empty list.
  if (text::Trimmed(objectId) != text::Trimmed(id) || text::IsBlank(providerId) || parts.empty()) return false;
  return std::all_of(parts.begin(), parts.end(), [](const downloadChunkPart& p) {
    return !text::IsBlank(p.objectKey) && !text::IsBlank(p.downloadUrl);
  });
}

}  // namespace pc::api_impl::msg_chunk_local_ex
