/*
 * Holds the platform tables and two rules: how a conversation identifier is built and which stored
 * messages are visible. Identifiers depend only on the arguments, so both sides of a two-party
 * conversation compute the same one. Visibility is decided from status and session type first, and
 * the content is parsed only for custom messages.
 */
#include "protocol/constant/constant.h"

#include <nlohmann/json.hpp>

#include "protocol/util/datautil/datautil.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::protocol::constant {

const std::map<int32_t, std::string> PlatformNameByID = {
    {1, "IOS"},  {2, "Android"}, {3, "Windows"}, {4, "OSX"},   {5, "Web"},        {6, "MiniWeb"},
    {7, "Linux"}, {8, "APad"},   {9, "IPad"},    {10, "Admin"}, {11, "HarmonyOS"}, {12, "Bot"},
};

// Must stay below PlatformNameByID: objects in one source file initialise in order, and this one
// reads that map.
const std::map<std::string, int32_t, std::less<>> PlatformIDByName = [] {
  std::map<std::string, int32_t, std::less<>> m;
  for (const auto& [id, name] : PlatformNameByID) m.emplace(name, id);
  return m;
}();

namespace detail {

// Sorting by bytes makes the argument order irrelevant: u2, u1 and type 1 give u1_u2_1, as do u1
// and u2.
std::string convUniqueBody(std::string_view a, std::string_view b, int32_t conv_type) {
  std::string_view lo = a <= b ? a : b;
  std::string_view hi = a <= b ? b : a;
  std::string out;
  out.reserve(lo.size() + hi.size() + 14);
  out.append(lo).append("_").append(hi).append("_").append(std::to_string(conv_type));
  return out;
}

// Blank, malformed or non-object content yields false, which leaves the message visible.
bool isSelfCmdCustomContent(std::string_view content) {
  std::string_view trimmed = datautil::TrimSpace(content);
  if (trimmed.empty()) return false;
  auto doc = jsonx::ParseTree<nlohmann::ordered_json>(trimmed);
  if (doc.is_discarded() || !doc.is_object()) return false;
  std::string custom_id;
  auto fold = [](std::string_view k) {
    static constexpr std::string_view kKey = "customid";
    if (k.size() != kKey.size()) return false;
    for (size_t i = 0; i < k.size(); ++i) {
      char c = k[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kKey[i]) return false;
    }
    return true;
  };
  // Keys match in any ASCII case, so several may qualify. The last string wins, a null is skipped,
  // and any other type ends the search with false.
  for (const auto& [key, value] : doc.items()) {
    if (!fold(key)) continue;
    if (value.is_null()) continue;
    if (!value.is_string()) return false;
    custom_id = value.get<std::string>();
  }
  return datautil::TrimSpace(custom_id) == "self_cmd_sync";
}

}  // namespace detail

// Group and announce identifiers omit the account, since members would otherwise compute different
// ones. Space s, conversation g1 and type 101 give s|g1_101; a blank space drops the prefix and
// bar.
std::string ConvUniqueId(std::string_view space_id, std::string_view account_id, std::string_view conv_id,
                         int32_t conv_type) {
  std::string body = (conv_type == kSessionTypeGroup || conv_type == kSessionTypeAnnounce)
                         ? std::string(conv_id) + "_" + std::to_string(conv_type)
                         : detail::convUniqueBody(account_id, conv_id, conv_type);
  std::string_view space = datautil::TrimSpace(space_id);
  if (space.empty()) return body;
  return std::string(space) + "|" + body;
}

bool IsHistoryAppVisible(int32_t status, int32_t session_type, int32_t content_type, std::string_view content) {
  if (status == kMsgStatusDeleted || status == kMsgStatusAbnormal) return false;
  if (session_type == kSessionTypeSelfCmdSync) return false;
  if (content_type == kContentTypeCustom && detail::isSelfCmdCustomContent(content)) return false;
  return true;
}

}  // namespace pc::protocol::constant
