// Values and rules shared with the messaging service: the platform table, the conversation
// unique identifier and which stored messages count as visible history.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pc::protocol::constant {

// Client platforms, both directions; filled at load and never changed.
extern const std::map<int32_t, std::string> PlatformNameByID;
extern const std::map<std::string, int32_t, std::less<>> PlatformIDByName;

inline constexpr int32_t kSessionTypeGroup = 101;
inline constexpr int32_t kSessionTypeAnnounce = 202;
inline constexpr int32_t kSessionTypeSelfCmdSync = 999;
inline constexpr int32_t kContentTypeCustom = 110;
inline constexpr int32_t kMsgStatusDeleted = 4;
inline constexpr int32_t kMsgStatusAbnormal = 5;

// One identifier per conversation whichever member computes it:
// "[space|]" + (group/broadcast: conv "_" type; otherwise min "_" max "_" type).
std::string ConvUniqueId(std::string_view space_id, std::string_view account_id, std::string_view conv_id,
                         int32_t conv_type);

// Whether a stored message shows in history.
bool IsHistoryAppVisible(int32_t status, int32_t session_type, int32_t content_type, std::string_view content);

namespace detail {
std::string convUniqueBody(std::string_view a, std::string_view b, int32_t conv_type);
bool isSelfCmdCustomContent(std::string_view content);

template <class T, class Visible>
std::vector<T> trimHistoryFromEnd(const std::vector<T>& list, int want, Visible&& visible) {
  std::vector<T> out;
  out.reserve(list.size());
  int kept = 0;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (visible(*it)) {
      if (kept >= want) break;
      ++kept;
    }
    out.push_back(*it);
  }
  std::reverse(out.begin(), out.end());
  return out;
}
}  // namespace detail

// Keeps `want` visible elements (and the hidden ones between them) from the start or the end of
// a history page; the list itself comes back when `want` <= 0 or the list is empty.
template <class T, class Visible>
std::vector<T> TrimHistoryToWant(std::vector<T> list, int want, Visible&& visible, bool from_start) {
  if (want <= 0 || list.empty()) return list;
  if (!from_start) return detail::trimHistoryFromEnd(list, want, visible);
  std::vector<T> out;
  out.reserve(list.size());
  int kept = 0;
  for (const T& e : list) {
    if (visible(e)) {
      if (kept >= want) break;
      ++kept;
    }
    out.push_back(e);
  }
  return out;
}

}  // namespace pc::protocol::constant
