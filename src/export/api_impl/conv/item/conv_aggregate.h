// The show name and avatar of a conversation in lists: the row's own where it has them, with the
// special conversations named in the user's language.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "compat/vymodel/ids.h"
#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::api_impl::conv_item {

// `currentSpaceId` is the calling task's space, used when the row names none.
std::string resolveAggregatedConvShowName(int32_t convType, std::string_view convId,
                                          const model_struct::LocalConversation* row,
                                          std::string_view currentSpaceId);

// The row's avatar column as a reference; empty without a row, for a blank column or one that does
// not decode.
vymodel::AvatarRef parseLocalConvAvatar(const model_struct::LocalConversation* row);
// The host's avatar object {"providerId", "objectKey", "objectId" when not blank}; null for an
// empty reference.
nlohmann::ordered_json avatarRefToMap(const vymodel::AvatarRef& ref);
// The peer's account avatar of a single chat, by account id; an empty reference when unknown.
using PeerAccountAvatarFn = std::function<vymodel::AvatarRef(std::string_view accountId)>;
// The row's avatar when it has one; else, for a single chat, the peer's account avatar; else empty.
vymodel::AvatarRef resolveAggregatedConvAvatar(const model_struct::LocalConversation* row,
                                               const PeerAccountAvatarFn& peerAccountAvatar = {});

}  // namespace pc::api_impl::conv_item
