/*
 * Runs the host's announcement calls of a group as steps over the server's announcement endpoints.
 * Each step decodes the same parameter record and refuses missing ids before anything is sent. The
 * list, newest and mark-as-read steps share one raw fetch, and the items shown to the host go
 * through platformAnnounceToVY. Add and update answer with the changed announcement when the
 * server returns one, else with a plain ok. The macro at the end turns each step into a public
 * call that runGroupOperation carries out.
 */
#include "export/api_impl/grp/extra_calls/announce_ops.h"

#include "compat/errcode/errcode.h"
#include "compat/kv/kv.h"
#include "export/api_impl/conv/item/conv_aggregate.h"
#include "export/api_impl/grp/extra_calls/extra_records.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::group_extra_calls {
namespace {

using group_calls::GroupAnswer;
using group_calls::GroupCallScope;
using nlohmann::json;
using nlohmann::ordered_json;
namespace pj = platform_json;

constexpr int32_t kAnnounceListPageSize = 50;
constexpr int32_t kDefaultAnnouncePageSize = 20;
constexpr const char* kAnnounceLogModule = "group";

// The one failure for required fields left out. The steps test for empty text only, so an id made
// of spaces passes and reaches the server.
GroupAnswer announceArgsFailure() { return std::unexpected(errcode::NewArgs()); }
ordered_json announceOk() { return ordered_json{{"ok", true}}; }

// One record serves all announcement calls, so which fields must be filled is checked by each step
// and not here.
std::expected<GrpAnnounceParam, errs::Error> decodeAnnounce(const GroupCallScope& s) {
  return export_api_impl_params::parseJSONParam<GrpAnnounceParam>(s.params);
}

std::string announceIdOf(const json& object) { return pj::mapString(object, {"announcementId", "announceId"}); }

// An object with neither id nor content becomes an empty object here, not a failure.
ordered_json announceOrEmpty(const GroupCallScope& s, const json& object, const std::string& groupId) {
  auto a = platformAnnounceToVY(object, s.inst->selectNodeId(), groupId);
  return a ? std::move(*a) : ordered_json::object();
}

// The changed announcement when the answer names one, else the ok answer.
ordered_json changedAnnounceAnswer(const GroupCallScope& s, const std::string& data, const std::string& groupId) {
  // The post has succeeded by now. An answer without a readable announcement therefore still gives
  // ok, since a failure would tell the host that the change was not made.
  const json answer = jsonx::ParseTree<json>(data);
  if (!answer.is_object()) return announceOk();
  auto it = answer.find("announcement");
  if (it == answer.end() || !it->is_object()) return announceOk();
  return announceOrEmpty(s, *it, groupId);
}

// Asks for page 0 with 50 entries and for no further page, and keeps the server's order.
GroupAnswer getAnnounceListStep(const GroupCallScope& s) {
  auto p = decodeAnnounce(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty()) return announceArgsFailure();
  auto items = fetchAnnounceListRaw(s, p->groupId, kAnnounceListPageSize);
  if (!items) return std::unexpected(items.error());
  ordered_json list = ordered_json::array();
  // Read once before the loop, so that all items of one answer name the same node.
  const std::string nodeId = s.inst->selectNodeId();
  for (const auto& item : *items) {
    // Items with neither id nor content are left out, so the list can be shorter than what the
    // server sent.
    if (auto a = platformAnnounceToVY(item, nodeId, p->groupId)) list.push_back(std::move(*a));
  }
  return list;
}

// Needs a group id and a content. A new announcement is sent as not pinned, whatever the host
// passed.
GroupAnswer addAnnounceStep(const GroupCallScope& s) {
  auto p = decodeAnnounce(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty() || p->content.empty()) return announceArgsFailure();
  auto data = group_calls::postGroup(s, kAnnounceAddPath, json{{"groupId", p->groupId}, {"content", p->content}, {"pinned", false}});
  if (!data) return std::unexpected(data.error());
  return changedAnnounceAnswer(s, *data, p->groupId);
}

// Only the two ids are required; an empty content is sent on as it is.
GroupAnswer updateAnnounceStep(const GroupCallScope& s) {
  auto p = decodeAnnounce(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty() || p->announceId.empty()) return announceArgsFailure();
  const json body{{"groupId", p->groupId}, {"announcementId", p->announceId}, {"content", p->content}};
  auto data = group_calls::postGroup(s, kAnnounceUpdatePath, body);
  if (!data) return std::unexpected(data.error());
  return changedAnnounceAnswer(s, *data, p->groupId);
}

// The server's answer body is not read: a post that succeeds is enough for ok.
GroupAnswer deleteAnnounceStep(const GroupCallScope& s) {
  auto p = decodeAnnounce(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty() || p->announceId.empty()) return announceArgsFailure();
  auto data = group_calls::postGroup(s, kAnnounceDeletePath, json{{"groupId", p->groupId}, {"announcementId", p->announceId}});
  if (!data) return std::unexpected(data.error());
  return announceOk();
}

// Fetches a page of one and takes its first item, which is the newest only because the server
// lists newest first. An empty list gives the no-data answer.
GroupAnswer getLatestAnnounceStep(const GroupCallScope& s) {
  auto p = decodeAnnounce(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty()) return announceArgsFailure();
  auto items = fetchAnnounceListRaw(s, p->groupId, 1);
  if (!items) return std::unexpected(items.error());
  if (items->empty()) return group_calls::noDataAnswer();
  return announceOrEmpty(s, items->front(), p->groupId);
}

GroupAnswer getLatestUnreadAnnounceStep(const GroupCallScope& s) {
  auto p = decodeAnnounce(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty() && p->convId.empty()) return announceArgsFailure();
  return group_calls::noDataAnswer();
}

// The mark is local: the server is asked for the newest announcement but is not told that it was
// read.
GroupAnswer markAllAnnounceAsReadStep(const GroupCallScope& s) {
  auto p = decodeAnnounce(s);
  if (!p) return std::unexpected(p.error());
  if (p->groupId.empty()) return announceArgsFailure();
  auto items = fetchAnnounceListRaw(s, p->groupId, 1);
  if (!items) return std::unexpected(items.error());
  const std::string newest = items->empty() ? std::string() : announceIdOf(items->front());
  // With no announcement, or a newest one without an id, nothing is stored, an earlier mark stays,
  // and the call still answers ok.
  if (!newest.empty()) {
    // Nothing reads the mark back yet: a store that cannot take it must not fail the call.
    const std::string key = kAnnounceReadKeyPrefix + text::Trimmed(p->groupId);
    // For group " g1 " with newest id "a9" this stores "a9" under "grp_announce_read_g1". Trimming
    // keeps stray spaces from making a second key for the same group.
    if (auto err = kv::PutBytes(kv::kScopeBlank, key, newest)) {
      s.inst->LogW(s.tId, kAnnounceLogModule, "GrpMarkAllAnnounceAsRead store failed groupId=%v err=%v", p->groupId, err);
    }
  }
  return announceOk();
}

}  // namespace

std::optional<ordered_json> platformAnnounceToVY(const json& object, std::string_view nodeId, std::string_view groupId) {
  const std::string id = announceIdOf(object);
  const std::string content = pj::mapString(object, {"content"});
  // Either one is enough: an item with a content but no id is still converted, with an empty
  // announceId.
  if (id.empty() && content.empty()) return std::nullopt;
  std::string group = pj::mapString(object, {"groupId", "groupID"});
  // The group named by the server's object wins; the caller's id only fills the gap.
  if (group.empty()) group = std::string(groupId);
  // ordered_json keeps the members in the order written here. `type` is 0 for every announcement,
  // whatever the server sent.
  return ordered_json{{"announceId", id},
                      {"groupId", group},
                      {"nodeId", text::Trimmed(nodeId)},
                      {"authorNick", pj::mapString(object, {"publisherNickname", "authorNick"})},
                      {"authorAvatar", conv_item::avatarRefToMap(pj::parseAvatarObjectFromAccountFields(object))},
                      {"content", content},
                      {"pinned", pj::mapBool(object, {"pinned"})},
                      {"type", 0},
                      {"updateTime", pj::mapInt64(object, {"updateTime", "gmtCreate", "createTime"})}};
}

std::expected<std::vector<json>, errs::Error> fetchAnnounceListRaw(const GroupCallScope& s, const std::string& groupId,
                                                                   int32_t size) {
  // A size of -5 or 0 is sent as 20, while 50 and 1, the sizes used in this file, go out
  // unchanged.
  const json body{{"groupId", groupId}, {"pageNum", 0}, {"pageSize", size <= 0 ? kDefaultAnnouncePageSize : size}};
  auto data = group_calls::postGroup(s, kAnnounceListPath, body);
  if (!data) return std::unexpected(data.error());
  std::vector<json> items;
  // A successful post without data means no announcements, and must be caught before the parse.
  if (data->empty()) return items;
  const json page = jsonx::ParseTree<json>(*data);
  // JSON null counts as an empty answer too. Without this test it would fail the object check
  // below.
  if (page.is_null()) return items;
  // Any other kind, such as a bare array, fails. The error carries the size of the answer, not its
  // text.
  if (!page.is_object()) {
    return std::unexpected(errs::New("announcement list answer is no JSON object", {"bytes", static_cast<int64_t>(data->size())}));
  }
  auto it = page.find("announcements");
  // An object without an `announcements` array is read as an empty list, not as a failure.
  if (it == page.end() || !it->is_array()) return items;
  for (const auto& item : *it) {
    // Dropping other kinds here lets callers read members without checking each item again.
    if (item.is_object()) items.push_back(item);
  }
  return items;
}

// `#name` hands runGroupOperation the function's own name as text, so the two cannot drift apart.
#define PC_GROUP_EXTRA_OP_DEFINE(name, step)                                                             \
  void name(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) { \
    group_calls::runGroupOperation(c, #name, params, tId, cb, step);                                     \
  }
// These lines have to cover the names in PC_GROUP_ANNOUNCE_OPS. A name added only to that list is
// declared and installed but has no body, which leaves an undefined symbol.
PC_GROUP_EXTRA_OP_DEFINE(GrpGetAnnounceList, getAnnounceListStep)
PC_GROUP_EXTRA_OP_DEFINE(GrpAddAnnounce, addAnnounceStep)
PC_GROUP_EXTRA_OP_DEFINE(GrpUpdateAnnounce, updateAnnounceStep)
PC_GROUP_EXTRA_OP_DEFINE(GrpDeleteAnnounce, deleteAnnounceStep)
PC_GROUP_EXTRA_OP_DEFINE(GrpGetLatestAnnounce, getLatestAnnounceStep)
PC_GROUP_EXTRA_OP_DEFINE(GrpGetLatestUnreadAnnounce, getLatestUnreadAnnounceStep)
PC_GROUP_EXTRA_OP_DEFINE(GrpMarkAllAnnounceAsRead, markAllAnnounceAsReadStep)
#undef PC_GROUP_EXTRA_OP_DEFINE

}  // namespace pc::api_impl::group_extra_calls
