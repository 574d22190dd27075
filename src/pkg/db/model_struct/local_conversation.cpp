// Row helpers of the conversations table; no database access.
#include <algorithm>
#include <limits>

#include "pkg/constant/constant.h"
#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::model_struct {
namespace {

constexpr int32_t kMemos = 200;
constexpr int32_t kSelfCmdSync = 999;

}  // namespace

std::string LocalConversation::Key() const {
  return TrimSpace(SpaceId) + "|" + std::to_string(ConvType) + "|" + ConvId;
}

// Sequences come from the server; an absurd pair saturates instead of wrapping around.
int32_t LocalConversation::UnreadNum() const {
  if (ConvType == kMemos || ConvType == kSelfCmdSync) return 0;
  const int64_t base = std::max({ReadUiSeq, SelfClearUiSeq, JoinUiSeq, SysClearUiSeq});
  int64_t count = 0;
  if (__builtin_sub_overflow(MaxUiSeq, base, &count))
    count = MaxUiSeq > base ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  if (count <= 0) return MarkUnread ? 1 : 0;
  return static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

bool LocalConversation::MatchesLookupId(std::string_view lookupId, std::string_view userId) const {
  if (lookupId.empty()) return false;
  if (lookupId == Key()) return true;
  return lookupId == constant::ConvUniqueId(SpaceId, userId, ConvId, ConvType);
}

}  // namespace pc::model_struct
