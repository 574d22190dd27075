#include "export/api_impl/space/joined/space_edits.h"

#include <algorithm>
#include <set>

#include "export/api_impl/core/instance/account_json.h"
#include "tools/text/text.h"

namespace pc::api_impl::joined_space {
namespace {

std::string TextAt(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t JoinTimeOf(const Json& item) {
  if (!item.is_object()) return 0;
  auto member = item.find("spaceMember");
  if (member == item.end() || !member->is_object()) return 0;
  auto t = member->find("joinTime");
  return t == member->end() ? 0 : joinedSpaceInt64(*t);
}

// The own member record of the space in the snapshot: main's for "main", else the first list
// item's with that id; null when there is no such space.
Json* TargetSpace(JoinedSpaceSnapshot& snap, const std::string& spaceId) {
  if (spaceId == kMainSpaceId) return &snap.main;
  for (auto& item : snap.list) {
    if (joinedItemSpaceId(item) == spaceId) return &item;
  }
  return nullptr;
}

Json& MemberOf(Json& space) {
  Json& member = space["spaceMember"];
  if (!member.is_object()) member = Json::object();
  return member;
}

}  // namespace

void mergeJoinedSpaceByIds(std::string_view nodeId, std::string_view accountId,
                           const std::vector<std::string>& fetchedIds, bool replaceMain, const Json& main,
                           const Json& fetchedList, const std::map<std::string, int64_t>& memberVersions) {
  std::set<std::string> fetched;
  for (const auto& id : fetchedIds) {
    if (!text::IsBlank(id)) fetched.insert(text::Trimmed(id));
  }
  std::map<std::string, Json> byId;
  if (fetchedList.is_array()) {
    for (const auto& item : fetchedList) {
      const std::string id = joinedItemSpaceId(item);
      if (!id.empty() && id != kMainSpaceId) byId[id] = item;
    }
  }
  updateJoinedSpaceSnapshot(nodeId, accountId, [&](JoinedSpaceSnapshot& snap) {
    if (replaceMain) snap.main = normalizeJoinedMain(main);
    Json list = Json::array();
    std::set<std::string> placed;
    for (auto& item : snap.list) {
      const std::string id = joinedItemSpaceId(item);
      if (id.empty() || !memberVersions.contains(id)) continue;
      if (fetched.contains(id)) {
        auto it = byId.find(id);
        if (it == byId.end()) continue;
        list.push_back(it->second);
        placed.insert(id);
        continue;
      }
      list.push_back(std::move(item));
    }
    for (const auto& [id, item] : byId) {
      if (!placed.contains(id) && memberVersions.contains(id)) list.push_back(item);
    }
    std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
      const int64_t ta = JoinTimeOf(a), tb = JoinTimeOf(b);
      if (ta != tb) return ta > tb;
      return joinedItemSpaceId(a) < joinedItemSpaceId(b);
    });
    snap.list = std::move(list);
    return true;
  });
}

void dropJoinedSpaceIds(std::string_view nodeId, std::string_view accountId, const std::vector<std::string>& spaceIds) {
  std::set<std::string> drop;
  for (const auto& id : spaceIds) {
    if (!text::IsBlank(id)) drop.insert(text::Trimmed(id));
  }
  if (drop.empty()) return;
  updateJoinedSpaceSnapshot(nodeId, accountId, [&](JoinedSpaceSnapshot& snap) {
    Json kept = Json::array();
    for (auto& item : snap.list) {
      const std::string id = joinedItemSpaceId(item);
      if (!id.empty() && !drop.contains(id)) kept.push_back(std::move(item));
    }
    snap.list = std::move(kept);
    return true;
  });
}

NickModified joinedSpaceNickModified(std::string_view nodeId, std::string_view accountId, std::string_view spaceId,
                                     std::string_view fallbackAccountNo) {
  const std::string id = text::Trimmed(spaceId);
  if (id.empty() || id == kMainSpaceId) return {};
  const JoinedSpaceSnapshot snap = loadJoinedSpaceSnapshot(nodeId, accountId);
  for (const auto& item : snap.list) {
    if (joinedItemSpaceId(item) != id) continue;
    const Json member = item.contains("spaceMember") ? item["spaceMember"] : Json();
    const std::string nick = text::Trimmed(TextAt(member, "nickname"));
    std::string accountNo = text::Trimmed(TextAt(member, "accountNo"));
    if (accountNo.empty()) accountNo = text::Trimmed(fallbackAccountNo);
    return {true, core::inferHasModifyNick(accountNo, nick)};
  }
  return {};
}

void patchJoinedSpaceMemberFace(std::string_view nodeId, std::string_view accountId, std::string_view spaceId,
                                std::string_view nickname, const vymodel::AvatarRef& avatar) {
  const std::string id = text::Trimmed(spaceId);
  const std::string nick = text::Trimmed(nickname);
  if (id.empty() || (nick.empty() && avatar.IsEmpty())) return;
  updateJoinedSpaceSnapshot(nodeId, accountId, [&](JoinedSpaceSnapshot& snap) {
    Json* target = TargetSpace(snap, id);
    if (target == nullptr) return false;
    Json& member = MemberOf(*target);
    if (!nick.empty()) member["nickname"] = nick;
    if (!avatar.IsEmpty()) {
      member["avatar"] = Json{{"providerId", text::Trimmed(avatar.providerId)},
                              {"objectKey", text::Trimmed(avatar.objectKey)}};
    }
    return true;
  });
}

JoinedSpaceMemberRecord loadJoinedSpaceMemberRecord(std::string_view nodeId, std::string_view accountId,
                                                    std::string_view spaceId) {
  const std::string id = text::Trimmed(spaceId);
  if (id.empty()) return {};
  JoinedSpaceSnapshot snap = loadJoinedSpaceSnapshot(nodeId, accountId);
  const Json* target = TargetSpace(snap, id);
  if (target == nullptr) return {};
  JoinedSpaceMemberRecord out;
  out.found = true;
  if (!target->is_object()) return out;
  auto member = target->find("spaceMember");
  if (member != target->end() && member->is_object()) out.member = *member;
  return out;
}

std::optional<Json> loadJoinedSpaceMemberSetting(std::string_view nodeId, std::string_view accountId,
                                                 std::string_view spaceId) {
  const JoinedSpaceMemberRecord record = loadJoinedSpaceMemberRecord(nodeId, accountId, spaceId);
  if (!record.member) return std::nullopt;
  auto setting = record.member->find("setting");
  if (setting == record.member->end() || !setting->is_object()) return std::nullopt;
  return *setting;
}

void patchJoinedSpaceMemberSetting(std::string_view nodeId, std::string_view accountId, std::string_view spaceId,
                                   const Json& fields) {
  const std::string id = text::Trimmed(spaceId);
  if (id.empty() || !fields.is_object() || fields.empty()) return;
  updateJoinedSpaceSnapshot(nodeId, accountId, [&](JoinedSpaceSnapshot& snap) {
    Json* target = TargetSpace(snap, id);
    if (target == nullptr || !target->is_object()) return false;
    Json& setting = MemberOf(*target)["setting"];
    if (!setting.is_object()) setting = Json::object();
    for (const auto& [key, value] : fields.items()) setting[key] = value;
    return true;
  });
}

}  // namespace pc::api_impl::joined_space
