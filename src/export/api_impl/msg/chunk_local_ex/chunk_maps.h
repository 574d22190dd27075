// The session maps of a decoded local extension record. Reads hand out copies and writes store
// copies: a caller's session is never shared with the record.
#pragma once

#include <optional>
#include <string_view>

#include "export/api_impl/msg/chunk_local_ex/chunk_records.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"

namespace pc::api_impl::msg_chunk_local_ex {

// None for a blank key, an empty or unreadable map, or no entry.
std::optional<uploadChunkLocal> getUploadChunkLocal(std::string_view key, const msg_ex::VYMessageEx& ex);
std::optional<downloadChunkLocal> getDownloadChunkLocal(std::string_view key, const msg_ex::VYMessageEx& ex);

// Stores a copy under the trimmed key; none removes the key, and the map goes when it empties.
// Nothing for a missing record or a blank key.
void putUploadChunkLocal(msg_ex::VYMessageEx* ex, std::string_view key, const std::optional<uploadChunkLocal>& s);
void putDownloadChunkLocal(msg_ex::VYMessageEx* ex, std::string_view key,
                           const std::optional<downloadChunkLocal>& s);

}  // namespace pc::api_impl::msg_chunk_local_ex
