/*
 * Applies the platform's space and object-provider notices to local state and then passes them on
 * to the host. A space notice is sorted by its action into replacing a list item, removing one or
 * patching profile fields, done inside a single update of the joined-space record; watermark
 * cleanup, backfill and the unread report follow it. A provider notice is decoded first, then
 * written to storage and to memory. In both cases the host event comes last, so a host that reads
 * back on the event finds the change already applied.
 */
#include "export/api_impl/space/notice/space_notify.h"

#include <array>
#include <optional>
#include <string>

#include "export/api_impl/conv/unread_reports/folder_unread.h"
#include "export/api_impl/conv/unread_reports/space_unread_report.h"
#include "export/api_impl/core/platform_json/readers.h"
#include "export/api_impl/core/platform_notice/notice_event.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "export/api_impl/core/runtime/sync_watermark.h"
#include "export/api_impl/listener/host/slot_of_instance.h"
#include "export/api_impl/media/object_providers/provider_memory.h"
#include "export/api_impl/media/object_providers/provider_records.h"
#include "export/api_impl/media/object_providers/provider_snapshot.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::space_notice {
namespace {

using joined_space::Json;

constexpr std::array<std::string_view, 4> kSpaceUpsertActions = {
    "space_member_joined", "space_access_changed", "space_member_use_changed", "space_member_role_changed"};
constexpr std::array<std::string_view, 2> kSpaceProfileActions = {"space_profile_changed",
                                                                  "space_availability_changed"};
// These actions match no branch of the record update, so they leave the list as it is but still
// trigger the backfill, the unread report and the host event.
constexpr std::array<std::string_view, 2> kSpaceApplyActions = {"space_apply_pending", "space_apply_refused"};
constexpr std::string_view kSpaceMemberRemoved = "space_member_removed";
constexpr std::array<const char*, 8> kSpaceProfileMembers = {"name",    "avatar",    "introduction", "lifeCycleStatus",
                                                             "bizStatus", "version", "available",    "spaceNo"};

template <size_t N>
bool spaceActionIn(const std::array<std::string_view, N>& actions, std::string_view action) {
  for (auto a : actions)
    if (a == action) return true;
  return false;
}

// The notice's target: the payload's own non-blank text spaceId, else the notice's.
std::string spaceNoticeTarget(std::string_view spaceId, const Json& payload) {
  // find() on a value that is not an object yields end(), so such payloads fall back to the
  // notice's id. A payload spaceId of " s2 " wins over a notice id "s1" and gives "s2".
  if (auto it = payload.find("spaceId"); it != payload.end() && it->is_string()) {
    std::string own = text::Trimmed(it->get_ref<const std::string&>());
    if (!own.empty()) return own;
  }
  return text::Trimmed(spaceId);
}

// The list without the space's items (and without items that are not objects), in order.
Json spaceListWithout(const Json& list, std::string_view target) {
  Json kept = Json::array();
  for (const auto& item : list) {
    if (item.is_object() && joined_space::joinedItemSpaceId(item) != target) kept.push_back(item);
  }
  return kept;
}

void emitJoinedSpaceNotice(const core::CoreInstance& inst, const platform_notice::platformNotifyEvent& record) {
  std::shared_ptr<core::listenerBridge> bridge;
  {
    // The lock covers only the copy of the pointer. Emitting after its release keeps host code
    // from running under inst.mu, and the copy keeps the bridge alive meanwhile.
    std::shared_lock lock(inst.mu);
    bridge = inst.bridge;
  }
  if (bridge) bridge->emit("OnJoinedSpaceChanged", platform_notice::marshalPlatformNotifyEvent(record));
}

platform_notice::platformNotifyEvent noticeRecord(std::string_view kind, std::string_view action,
                                                  std::string_view spaceId, std::string_view groupId,
                                                  std::string_view operatorAccountId, const nlohmann::json& payload) {
  return {std::string(kind), std::string(action), std::string(spaceId), std::string(groupId),
          std::string(operatorAccountId), payload};
}

std::optional<object_providers::ProviderList> decodeNoticeProviders(const nlohmann::json& providers) {
  object_providers::objectProvidersSnapshot decoded;
  // The bare list is wrapped because the snapshot type expects a "providers" member. Read yields
  // an error when decoding fails, hence the inverted test; the replace mode keeps invalid UTF-8
  // from throwing in dump().
  if (jsonx::Read(nlohmann::json{{"providers", providers}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  decoded))
    return std::nullopt;
  return std::move(decoded.providers);
}

}  // namespace

bool isSpaceNoticeAction(std::string_view action) {
  return spaceActionIn(kSpaceUpsertActions, action) || spaceActionIn(kSpaceProfileActions, action) ||
         spaceActionIn(kSpaceApplyActions, action) || action == kSpaceMemberRemoved;
}

Json upsertJoinedPayload(Json list, const Json& payload) {
  const std::string key = joined_space::joinedItemSpaceId(payload);
  // Checked before the list is normalised, so a payload without an id returns even a malformed
  // list unchanged.
  if (key.empty()) return list;
  if (!list.is_array()) list = Json::array();
  for (auto& item : list) {
    if (item.is_object() && joined_space::joinedItemSpaceId(item) == key) {
      // The whole item is swapped, not merged: fields the payload lacks are gone afterwards. Only
      // the first match is replaced, and it keeps its position in the list.
      item = payload;
      return list;
    }
  }
  list.push_back(payload);
  return list;
}

Json patchJoinedListFields(Json list, std::string_view spaceId, const Json& payload) {
  const std::string key = text::Trimmed(spaceId);
  if (!list.is_array() || !payload.is_object()) return list;
  for (auto& item : list) {
    if (!item.is_object() || joined_space::joinedItemSpaceId(item) != key) continue;
    for (const char* member : kSpaceProfileMembers) {
      // Copies listed members only: {"name":"B","x":1} over {"name":"A","avatar":"p"} gives
      // {"name":"B","avatar":"p"}, without x.
      if (auto it = payload.find(member); it != payload.end()) item[member] = *it;
    }
    break;
  }
  return list;
}

void applySpaceNotifyToCache(core::CoreInstance& inst, std::string_view action, std::string_view spaceId,
                             const nlohmann::json& payloadIn) {
  const std::string nodeId = inst.selectNodeId();
  const std::string accountId = text::Trimmed(listener::accountIDForRouting(&inst));
  // Leaving here also skips the backfill and the unread report, but not the host event, which the
  // caller sends itself.
  if (nodeId.empty() || accountId.empty() || payloadIn.is_null()) return;
  // Going through text converts the payload to the record's Json type, with invalid UTF-8 replaced
  // so that neither dump() nor later storage meets broken text.
  const Json payload =
      Json::parse(payloadIn.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), nullptr, false);
  const std::string target = spaceNoticeTarget(spaceId, payload);

  // One read-modify-write under the slot's lock: notices applied at once keep each other's changes.
  joined_space::updateJoinedSpaceSnapshot(nodeId, accountId, [&](joined_space::JoinedSpaceSnapshot& snap) {
    if (spaceActionIn(kSpaceUpsertActions, action)) {
      // Without a "spaceMember" the payload is not taken as a full item; storing it would
      // overwrite a complete entry with a partial one.
      if (payload.contains("spaceMember")) snap.list = upsertJoinedPayload(std::move(snap.list), payload);
    } else if (action == kSpaceMemberRemoved) {
      snap.list = spaceListWithout(snap.list, target);
    } else if (spaceActionIn(kSpaceProfileActions, action)) {
      // The main space lives in snap.main rather than in the list, so its profile changes have to
      // be written there.
      if (target != joined_space::kMainSpaceId) {
        snap.list = patchJoinedListFields(std::move(snap.list), target, payload);
      } else {
        // The main record is stored normalised: of these only name and avatar persist.
        for (const char* member : kSpaceProfileMembers) {
          if (auto it = payload.find(member); it != payload.end()) snap.main[member] = *it;
        }
      }
    }
    return true;
  });
  // Done after the record update, and skipped for a blank target, which names no space to drop.
  if (action == kSpaceMemberRemoved && !target.empty()) engine_runtime::dropWatermarkSpaces(inst, {target});
  unread_reports::scheduleJoinedSpaceBackfill(inst);
  unread_reports::dispatchForcedSpaceUnreadReport(inst, "");
}

bool tryHandleSpacePlatformNotify(const core::CoreInstancePtr& inst, std::string_view kind, std::string_view action,
                                  std::string_view spaceId, std::string_view groupId,
                                  std::string_view operatorAccountId, const nlohmann::json& payload) {
  if (!isSpaceNoticeAction(action)) return false;
  if (!inst) return true;
  applySpaceNotifyToCache(*inst, action, spaceId, payload);
  // Forwards the payload as received, not the cleaned copy that went into the record.
  emitJoinedSpaceNotice(*inst, noticeRecord(kind, action, spaceId, groupId, operatorAccountId, payload));
  return true;
}

bool tryHandleObjectProviderNotify(const core::CoreInstancePtr& inst, std::string_view kind, std::string_view action,
                                   std::string_view spaceId, std::string_view groupId,
                                   std::string_view operatorAccountId, const nlohmann::json& payload) {
  // Unlike the space handler, a missing instance leaves this notice untaken.
  if (action != kObjectProviderChanged || !inst) return false;
  const std::string nodeId = inst->selectNodeId();
  // From here on the notice is taken, but an unusable payload ends it before anything is stored or
  // forwarded.
  if (nodeId.empty() || !payload.is_object()) return true;
  auto providers = payload.find("providers");
  if (providers == payload.end() || providers->is_null()) return true;
  const auto list = decodeNoticeProviders(*providers);
  if (!list) return true;
  std::optional<int64_t> pvdCfgVer;
  // The version rule of the JSON readers: a fraction is cut, a value beyond 64 bits held at the limit.
  if (auto ver = payload.find("pvdCfgVer"); ver != payload.end() && ver->is_number())
    pvdCfgVer = platform_json::valueInt64(*ver);
  // The list is persisted before its version is recorded, and memory is updated before the host is
  // told.
  object_providers::persistProvidersSnapshot(nodeId, *list, /*force=*/true);
  if (pvdCfgVer) engine_runtime::savePvdCfgVer(*inst, *pvdCfgVer);
  object_providers::applyProvidersToMemory(nodeId, *list);
  emitJoinedSpaceNotice(*inst, noticeRecord(kind, action, spaceId, groupId, operatorAccountId, payload));
  return true;
}

}  // namespace pc::api_impl::space_notice
