// One friend of a friend list page, as the steps of a pull hand it on.
#pragma once

#include <cstdint>
#include <string>

#include "compat/vymodel/ids.h"

namespace pc::api_impl::relation_cache {

// A friendship that ended: the row is a removal.
inline constexpr int32_t kFriendRowEnded = 1;

struct FriendPullRow {
  std::string SpaceId{};
  std::string AccountId{};
  std::string Remark{};
  std::string Nickname{};
  vymodel::AvatarRef Avatar{};
  bool IsPinned = false;
  int64_t BaselineVersion = 0;
  int32_t Status = 0;
};

}  // namespace pc::api_impl::relation_cache
