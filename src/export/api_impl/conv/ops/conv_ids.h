// The keys the engine knows a host conversation by: its engine conversation id, and the source id
// its local row is made from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::conv_ops {

// The type of a special id ("memos", "notification", "announce", "self_cmd_sync") whatever type
// was given; the given type for any other id.
int32_t convTypeForId(int32_t convType, std::string_view convId);

// The engine's id: "[space|]" + body, where groups (101) and announcements (202) give
// "<peer>_<type>" and every other type "<smaller>_<larger>_<type>" of the routing account and the
// peer in byte order. Memos live in "main" with the peer "memos"; 201 and 999 take their fixed peer;
// other types the trimmed id. A blank space is the space the calling task works in.
std::string conversationIDForPath(const core::CoreInstance* inst, std::string_view spaceId, int32_t convType,
                                  std::string_view convId);

// After the special-id replacement: special types give the id itself (else the trimmed first
// value); other types the trimmed second value (the group) when there is one, else the trimmed first.
std::string ensureLocalSourceID(int32_t convType, std::string_view convId, std::string_view first,
                                std::string_view second);

}  // namespace pc::api_impl::conv_ops
