/*
 * Turns the platform's blacklist answers into the host's member records. Both search functions go
 * through mapPage, which checks the page, walks its list and computes the totals, and differ only
 * in the list's key and in the function that maps one record. Those record mappers fill gaps from
 * fallback fields, so the keyword match, which runs after them, sees the completed member and not
 * the raw JSON. A malformed page fails as a whole, while a record without an account id is merely
 * left out.
 */
#include "export/api_impl/node_admin/blacklist/blacklist_records.h"

#include <functional>
#include <optional>

#include "export/api_impl/account/security/device_readings.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::blacklist {
namespace {

using platform_json::mapString;
using nlohmann::json;

// Returns a pointer into record, or null when neither spelling holds an object; the pointer is
// valid only as long as record is.
const json* innerUserInfo(const json& record) {
  for (const char* key : {"blackUserInfo", "BlackUserInfo"}) {
    auto it = record.find(key);
    if (it != record.end() && it->is_object()) return &*it;
  }
  return nullptr;
}

vymodel::AvatarRef avatarOf(const json& record) {
  vymodel::AvatarRef a = platform_json::parseAvatarObjectFromAccountFields(record);
  a.objectId.clear();  // the host's blacklist form carries no object id
  return a;
}

std::string orElse(std::string first, const std::string& second) { return first.empty() ? second : first; }

// Reads total and list independently: either may be missing or null, which leaves 0 or an empty
// list, but a wrong type is an error.
std::expected<vymodel::BlackListResult, errs::Error> mapPage(
    std::string_view data, const BlackListPage& page, const char* listKey,
    const std::function<std::optional<vymodel::BlackMemberModel>(const json&)>& mapOne) {
  vymodel::BlackListResult out;
  // Creates the list up front, so an empty page carries an empty list and not an absent one.
  out.resultData.emplace();
  if (text::IsBlank(data)) return out;
  const json decoded = jsonx::ParseTree<json>(data);
  if (decoded.is_null()) return out;
  if (decoded.is_discarded() || !decoded.is_object()) {
    return std::unexpected(errs::New("decode black list page: not an object"));
  }
  int64_t total = 0;
  if (auto t = decoded.find("total"); t != decoded.end() && !t->is_null()) {
    if (!t->is_number_integer()) return std::unexpected(errs::New("decode black list page: total is not an integer"));
    total = t->is_number_unsigned() ? static_cast<int64_t>(t->get<uint64_t>()) : t->get<int64_t>();
  }
  if (auto list = decoded.find(listKey); list != decoded.end() && !list->is_null()) {
    if (!list->is_array()) return std::unexpected(errs::New(std::string("decode black list page: ") + listKey + " is not a list"));
    // Prepared once per page, since blacklistMemberMatchesQuery lowers only the member's side. A
    // blank keyword becomes empty and turns filtering off.
    const std::string keyword = text::ToLowerAscii(text::TrimSpace(page.keyword));
    for (const auto& record : *list) {
      if (!record.is_object()) return std::unexpected(errs::New("decode black list page: a record is not an object"));
      auto member = mapOne(record);
      // Entries skipped here or by the keyword do not reduce total, so the list can be shorter
      // than the counts suggest.
      if (!member) continue;
      if (!keyword.empty() && !blacklistMemberMatchesQuery(*member, keyword)) continue;
      out.resultData->push_back(std::move(*member));
    }
  }
  out.totalCounts = static_cast<int32_t>(total);
  // Pages count from 0. With total 45 and size 20, page 1 gives 45 > 40, so more follows; page 2
  // gives 45 > 60, so it is the last. Widening to 64 bits before multiplying avoids int32_t
  // overflow.
  out.hasMore = total > (static_cast<int64_t>(page.pageNum) + 1) * static_cast<int64_t>(page.pageSize);
  return out;
}

}  // namespace

int64_t parseBlacklistCreateTime(const json& record) {
  return account_security::parseDeviceTimeMs(record, {"createTime", "CreateTime", "createdAt", "CreatedAt"});
}

// Looks in the record itself first and then in its nested user object.
std::optional<vymodel::BlackMemberModel> mapFriendBlackMember(const json& record, std::string_view nodeId) {
  const json* inner = innerUserInfo(record);
  // Stands in for a missing nested object, so the lookups below need no null check. It is a named
  // local because info refers to it.
  const json none = json::object();
  const json& info = inner ? *inner : none;
  vymodel::BlackMemberModel m;
  m.accountId = mapString(record, {"blockUserID", "BlockUserID", "block_user_id"});
  if (m.accountId.empty()) m.accountId = mapString(info, {"userID", "userId", "accountId"});
  if (m.accountId.empty()) return std::nullopt;
  m.nickname = orElse(mapString(record, {"nickname", "Nickname"}), mapString(info, {"nickname", "Nickname"}));
  m.userAvatar = avatarOf(record);
  if (m.userAvatar.IsEmpty()) m.userAvatar = avatarOf(info);
  m.createTime = parseBlacklistCreateTime(record);
  m.spaceId = mapString(record, {"spaceId"});
  // Falls back from the record to the nested object and finally to the account id, so it is not
  // empty here; userName ends in the same way.
  m.accountNo = orElse(orElse(mapString(record, {"accountNo"}), mapString(info, {"accountNo"})), m.accountId);
  m.userName = orElse(m.nickname, m.accountId);
  m.nodeId = std::string(nodeId);
  return m;
}

// Group records are read flat, without a nested user object. The record's own nodeId and groupId
// win, and the arguments only fill in when those are empty; the account mapper uses the passed
// node directly.
std::optional<vymodel::BlackMemberModel> mapGroupBlackMember(const json& record, std::string_view nodeId,
                                                             std::string_view groupId) {
  vymodel::BlackMemberModel m;
  m.accountId = mapString(record, {"accountId", "accountID"});
  if (m.accountId.empty()) return std::nullopt;
  m.nickname = mapString(record, {"nickname"});
  m.userName = orElse(m.nickname, m.accountId);
  m.createTime = parseBlacklistCreateTime(record);
  m.spaceId = mapString(record, {"spaceId"});
  m.nodeId = orElse(mapString(record, {"nodeId"}), std::string(nodeId));
  m.groupId = orElse(mapString(record, {"groupId"}), std::string(groupId));
  m.accountNo = orElse(mapString(record, {"accountNo"}), m.accountId);
  m.userAvatar = avatarOf(record);
  return m;
}

// One matching field is enough. An empty keyword would match every member, because find returns 0
// for it, which is why mapPage checks for that first.
bool blacklistMemberMatchesQuery(const vymodel::BlackMemberModel& member, std::string_view loweredKeyword) {
  for (const std::string* field : {&member.accountId, &member.accountNo, &member.nickname, &member.userName}) {
    if (text::ToLowerAscii(text::TrimSpace(*field)).find(loweredKeyword) != std::string::npos) return true;
  }
  return false;
}

std::expected<vymodel::BlackListResult, errs::Error> mapFriendBlackListSearch(std::string_view data,
                                                                             const BlackListPage& page) {
  return mapPage(data, page, "blacks", [&](const json& r) { return mapFriendBlackMember(r, page.nodeId); });
}

std::expected<vymodel::BlackListResult, errs::Error> mapGroupBlackListSearch(std::string_view data,
                                                                            const BlackListPage& page) {
  return mapPage(data, page, "list", [&](const json& r) { return mapGroupBlackMember(r, page.nodeId, page.groupId); });
}

}  // namespace pc::api_impl::blacklist
