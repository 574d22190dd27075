/*
 * Turns a group notice's action text into the way it is handled, and pulls the affected account
 * ids out of its payload. The lookup runs over a constant table and the payload readers build
 * fresh vectors, so no state is kept and the functions can be called in any order.
 */
#include <utility>

#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/grp/notice/group_notice.h"
#include "pkg/ccontext/trim.h"

namespace pc::api_impl::group_notice {
namespace {

using H = GroupNoticeHandling;

constexpr std::pair<std::string_view, GroupNoticeHandling> kActions[] = {
    {"group_create", H::Join},
    {"group_invite", H::Join},
    {"group_member_joined", H::Join},
    {"group_kick", H::Kick},
    {"group_member_kicked", H::Kick},
    {"group_quit", H::Leave},
    {"group_member_left", H::Leave},
    {"group_dismiss", H::Dismiss},
    {"group_transfer", H::Staff},
    {"group_set_admin", H::Staff},
    {"group_staff_changed", H::Staff},
    {"group_owner_transferred", H::Staff},
    {"group_member_role_changed", H::Staff},
    {"group_mute_all", H::GroupInfo},
    {"group_unmute_all", H::GroupInfo},
    {"group_info_update", H::GroupInfo},
    {"group_name_changed", H::GroupInfo},
    {"group_intro_changed", H::GroupInfo},
    {"group_avatar_changed", H::GroupInfo},
    {"group_setting_changed", H::GroupInfo},
    {"group_nickname_changed", H::NicknameOnly},
};

}  // namespace

GroupNoticeHandling groupNoticeHandling(std::string_view action) {
  // The first equal name wins; the table holds no name twice, so its order carries no meaning.
  // "group_kick" gives Kick, while "Group_Kick" falls through to None.
  for (const auto& [name, handling] : kActions) {
    if (name == action) return handling;
  }
  return H::None;
}

std::vector<std::string> kickedAccountsFromPayload(const nlohmann::json& payload) {
  std::vector<std::string> out;
  if (!payload.is_object()) return out;
  auto it = payload.find("kicked");
  if (it == payload.end() || !it->is_array()) return out;
  // Order and repeats are kept, unlike in staffAccountsFromPayload: ["a ", " ", 7, "a"] gives "a",
  // "a".
  for (const auto& item : *it) {
    if (!item.is_string()) continue;
    std::string id = ccontext::TrimSpace(item.get_ref<const std::string&>());
    if (!id.empty()) out.push_back(std::move(id));
  }
  return out;
}

std::vector<std::string> staffAccountsFromPayload(const nlohmann::json& payload, std::string_view previousOwner) {
  std::vector<std::string> out;
  const auto add = [&out](std::string id) {
    if (id.empty() || out.size() >= 3) return;
    for (const auto& have : out) {
      if (have == id) return;
    }
    out.push_back(std::move(id));
  };
  add(platform_json::mapString(payload, {"accountId"}));
  const std::string newOwner = platform_json::mapString(payload, {"newOwnerAccountId", "ownerAccountId", "owner_account_id"});
  add(newOwner);
  // The previous owner comes from the caller untrimmed, so it is trimmed before being compared.
  // With accountId "u1", new owner "u2" and previous owner " u1 ", add drops the repeat and the
  // result is "u1", "u2".
  const std::string previous = ccontext::TrimSpace(previousOwner);
  if (previous != newOwner) add(previous);
  return out;
}

}  // namespace pc::api_impl::group_notice
