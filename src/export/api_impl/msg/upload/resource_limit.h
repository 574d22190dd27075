// The service takes no attachment above 100 MiB: the sizes of the local files a message would still
// upload, checked before anything of it is stored. Pieces already uploaded do not count.
#pragma once

#include <cstdint>
#include <vector>

#include "compat/vymodel/message.h"

namespace pc::api_impl::msg_upload {

// 100 MiB; a size strictly above it is too large.
inline constexpr int64_t kResourceSizeLimit = 104'857'600;

// The sizes above 0 of the pieces still to upload: an image's thumbnail then main image, a video's
// cover then video, a sound, a file, and a folder's files summed.
std::vector<int64_t> pendingResourceSizes(const vymodel::Message& msg);
// Any pending size above the limit; false for a negative limit.
bool resourceExceeds(const vymodel::Message& msg, int64_t limit);

}  // namespace pc::api_impl::msg_upload
