// The node's answers about joined spaces, the refresh of a slot's snapshot from the node, and the
// host's view of the snapshot with unread counts.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "export/api_impl/core/platform_session/base/session_host.h"
#include "export/api_impl/space/joined/snapshot.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::joined_space {

inline constexpr std::string_view kJoinedSpaceListPath = "/platform/node/joinedSpaceList";

// The object the node sent, with `main` normalised and `list` an array; other keys stay. An empty
// body or null is an empty object. A body that does not decode, or is neither an object nor null,
// is an error: a malformed answer must not replace good cached spaces.
std::expected<Json, errs::Error> decodeJoinedSpaceListJSON(std::string_view body);

struct JoinedSpacesById {
  bool hasMain = false;
  Json main;                  // the raw main value when present
  Json list = Json::array();  // always an array
};
// No main and an empty list for an empty or undecodable body.
JoinedSpacesById decodeJoinedSpaceByIdsJSON(std::string_view body);

// Fetches the slot's joined spaces from the node and stores them in place of the snapshot. On any
// failure nothing is stored.
std::expected<Json, errs::Error> refreshJoinedSpaceList(const ccontext::ContextPtr& ctx,
                                                        platform_session::PlatformSessionHost* host,
                                                        std::string_view operationId, std::string_view nodeId,
                                                        std::string_view accountId);

// {selectedSpaceId ("main" when blank), main, list} with each space's unread count attached
// (0 when missing, negatives shown as 0); list items that are not objects are answered unchanged.
Json joinedSpaceCacheAnswer(std::string_view selectedSpaceId, const JoinedSpaceSnapshot& snapshot,
                            const std::map<std::string, int32_t>& unreadBySpace);

}  // namespace pc::api_impl::joined_space
