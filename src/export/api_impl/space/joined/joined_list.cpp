/*
 * Decodes the node's joined-space answers, refreshes a slot's stored snapshot and builds the
 * host's view of it. A refresh goes from the authorised request through decodeJoinedSpaceListJSON
 * to saveJoinedSpaceSnapshot, and the save comes last so that a failure leaves the earlier
 * snapshot in place. The cache answer is built from a snapshot and unread counts the caller passes
 * in, and changes neither.
 */
#include "export/api_impl/space/joined/joined_list.h"

#include <algorithm>

#include "export/api_impl/core/platform_session/platform_session.h"
#include "tools/text/text.h"
#include "vylog/vylog.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::joined_space {
namespace {

// Looked up with find, as the map is const: a count of -3 or a missing space both give 0.
int32_t UnreadFor(const std::map<std::string, int32_t>& unread, const std::string& spaceId) {
  auto it = unread.find(spaceId);
  return it == unread.end() ? 0 : std::max<int32_t>(0, it->second);
}

}  // namespace

std::expected<Json, errs::Error> decodeJoinedSpaceListJSON(std::string_view body) {
  Json decoded = Json::object();
  if (!text::IsBlank(body)) {
    Json parsed = jsonx::ParseTree<Json>(body);
    if (parsed.is_discarded()) return std::unexpected(errs::New("joined space list undecodable"));
    if (!parsed.is_null() && !parsed.is_object()) {
      return std::unexpected(errs::New("joined space list not an object", {"type", parsed.type_name()}));
    }
    // A null body leaves `decoded` as the empty object it started as.
    if (parsed.is_object()) decoded = std::move(parsed);
  }
  if (!decoded.contains("list") || decoded["list"].is_null()) decoded["list"] = Json::array();
  // Runs even without a `main`, with null passed in, so the key is present in each successful
  // result.
  decoded["main"] = normalizeJoinedMain(decoded.contains("main") ? decoded["main"] : Json());
  return decoded;
}

// More lenient than the list decoder: bad input gives an empty result, not an error, and `main` is
// passed on without normalising. A null `main` counts as absent.
JoinedSpacesById decodeJoinedSpaceByIdsJSON(std::string_view body) {
  JoinedSpacesById out;
  if (body.empty()) return out;
  Json parsed = jsonx::ParseTree<Json>(body);
  if (!parsed.is_object()) return out;
  if (auto it = parsed.find("main"); it != parsed.end() && !it->is_null()) {
    out.hasMain = true;
    out.main = *it;
  }
  if (auto it = parsed.find("list"); it != parsed.end() && it->is_array()) out.list = *it;
  return out;
}

std::expected<Json, errs::Error> refreshJoinedSpaceList(const ccontext::ContextPtr& ctx,
                                                        platform_session::PlatformSessionHost* host,
                                                        std::string_view operationId, std::string_view nodeId,
                                                        std::string_view accountId) {
  auto data = platform_session::doPlatformAuthWithRefresh(ctx, host, operationId, "POST", kJoinedSpaceListPath,
                                                          nlohmann::json::object());
  if (!data) return std::unexpected(data.error());
  auto decoded = decodeJoinedSpaceListJSON(*data);
  if (!decoded) {
    // The error still goes back to the caller; the log entry records which slot kept its old
    // snapshot.
    vylog::Warn(nullptr, "NodeJoinedSpaceList answer kept out of the cache", decoded.error(),
                {"nodeId", text::Trimmed(nodeId), "accountId", text::Trimmed(accountId)});
    return decoded;
  }
  // The decoder has set both keys, so these lookups find them. Other keys of the answer are
  // returned but not stored.
  saveJoinedSpaceSnapshot(nodeId, accountId, Json{{"main", (*decoded)["main"]}, {"list", (*decoded)["list"]}});
  return decoded;
}

Json joinedSpaceCacheAnswer(std::string_view selectedSpaceId, const JoinedSpaceSnapshot& snapshot,
                            const std::map<std::string, int32_t>& unreadBySpace) {
  std::string selected = text::Trimmed(selectedSpaceId);
  if (selected.empty()) selected = kMainSpaceId;
  // Copied because the snapshot is const; the count is written to the copy and replaces any
  // `unreadCount` already there.
  Json main = snapshot.main;
  main["unreadCount"] = UnreadFor(unreadBySpace, std::string(kMainSpaceId));
  Json list = Json::array();
  for (const auto& item : snapshot.list) {
    if (!item.is_object()) {
      // Passed through so that the list keeps its length and order; a string key could not be
      // written to an array or scalar.
      list.push_back(item);
      continue;
    }
    Json copy = item;
    copy["unreadCount"] = UnreadFor(unreadBySpace, joinedItemSpaceId(item));
    list.push_back(std::move(copy));
  }
  return Json{{"selectedSpaceId", selected}, {"main", std::move(main)}, {"list", std::move(list)}};
}

}  // namespace pc::api_impl::joined_space
