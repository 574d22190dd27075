/*
 * Builds the host's list item from a local conversation row. It first writes keys, name, avatar,
 * counts and order time, then decrypts the row's stored latest message for a first preview, and
 * lets the later steps overwrite or extend the item in a fixed order. Message and group reads are
 * bound to the conversation's own space instead of the shown one. A page of rows can pass a
 * ListItemCache, filled by readLatestMessages before the first item is built, which spares the
 * items their own reads of hash share, newest message and group relation.
 */
#include "export/api_impl/conv/events/conv_list_item.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "export/api_impl/conv/active/active_state.h"
#include "export/api_impl/conv/events/conv_item_preview.h"
#include "export/api_impl/conv/item/conv_aggregate.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/conv/item/conv_preview.h"
#include "export/api_impl/conv/item/conv_preview_text.h"
#include "export/api_impl/conv/item/conv_unread.h"
#include "export/api_impl/conv/sender/sender_display.h"
#include "export/api_impl/conv/sender/sender_profiles.h"
#include "export/api_impl/core/instance/relation_cache_reads.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/grp/relation/input_restriction.h"
#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/newest_shown.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_events {
namespace {

constexpr std::string_view kMainSpace = "main";
constexpr int32_t kStatusWaitDelete = 2;

// The newest message time, else the version the row was last ordered by, else its own time.
int64_t orderTime(const model_struct::LocalConversation& row) {
  if (row.LastMsgSendTime > 0) return row.LastMsgSendTime;
  if (row.BaselineVersion > 0) return row.BaselineVersion;
  // Reached when neither value is above zero, so such a row gets an order time of zero or less:
  // send time 0 with version 900 gives 900, both at 0 give 0.
  return row.LastMsgSendTime;
}

// The stored latest message read once, decrypted with the conversation's hash share in its space;
// with a page cache the share comes from the page's own row.
std::optional<sdk_struct::MsgStruct> storedLatestMsg(const core::CoreInstance& inst, std::string_view itemSpace,
                                                     std::string_view uniqueId,
                                                     const model_struct::LocalConversation& row, int32_t convType,
                                                     std::string_view convId, ListItemCache* cache) {
  // Leaves before a share is looked up, so a row without a stored message costs no conversation
  // read.
  if (text::IsBlank(row.LastMessage)) return std::nullopt;
  std::string share;
  if (cache) {
    share = cache->hashShareOf(uniqueId, row);
  } else {
    // The share belongs to the conversation's own space: a background read would look in the shown space.
    const auto ctx = ccontext::WithBoundSpaceId(ccontext::Context::Background(), itemSpace);
    share = localHashShare(inst, ctx, convType, convId);
  }
  return conv_item::readStoredLatestMsg(msgcrypt::DecryptLastMessageJSON(text::TrimSpace(row.LastMessage), share));
}

}  // namespace

std::string convSpaceOf(const core::CoreInstance& inst, const model_struct::LocalConversation& row) {
  std::string space = text::Trimmed(row.SpaceId);
  return space.empty() ? inst.currentSpaceId() : space;
}

bool isEnterConversation(const core::CoreInstance& inst, const model_struct::LocalConversation& row) {
  const auto active = conv_active::getActiveConv(inst);
  return conv_active::localConversationMatchesActive(active ? &*active : nullptr, &row);
}

std::string localFriendRemark(const core::CoreInstance* inst, std::string_view accountId) {
  if (!inst) return {};
  const auto cached = core::relationAccount(*inst, accountId);
  return cached ? text::Trimmed(cached->remark) : std::string();
}

vymodel::AvatarRef relationAccountAvatar(const core::CoreInstance& inst, std::string_view accountId) {
  const auto cached = core::relationAccount(inst, accountId);
  return cached ? cached->accountAvatar : vymodel::AvatarRef{};
}

vymodel::AvatarRef resolveAggregatedConvAvatar(const core::CoreInstance& inst,
                                               const model_struct::LocalConversation* row) {
  return conv_item::resolveAggregatedConvAvatar(
      row, [&inst](std::string_view accountId) { return relationAccountAvatar(inst, accountId); });
}

std::string msgStructPreviewTextForLogin(core::CoreInstance& inst, int32_t convType, std::string_view convId,
                                         std::string_view showName, const sdk_struct::MsgStruct* msg) {
  if (!msg) return {};
  const std::string loginUserId = inst.loginUserID();
  const std::string id(convId);
  // The message teaches the sender profiles before its sender is named in the preview.
  std::string groupSender;
  // Only groups get a sender name here; for other types groupSender stays empty.
  if (convType == conv_item::kConvGroup) {
    conv_sender::observeConvSenderFromMsg(&inst, convType, id, msg);
    groupSender = conv_sender::resolveConvSenderDisplayName(&inst, loginUserId, convType, id, msg);
  }
  conv_item::LatestMsgPreviewInput previewIn{loginUserId, convType, showName, groupSender, {}};
  previewIn.friendRemark = [&inst](std::string_view accountId) { return localFriendRemark(&inst, accountId); };
  return conv_item::latestMsgPreviewText(msg, previewIn);
}

std::string localHashShare(const core::CoreInstance& inst, const ccontext::ContextPtr& ctx, int32_t convType,
                           std::string_view convId) {
  const std::string id = text::Trimmed(convId);
  if (id.empty() || !inst.userCtx) return {};
  auto db = engine_runtime::engineDB(inst);
  if (!db) return {};
  auto row = db->GetConversation(ctx.get(), id, convType);
  return row ? text::Trimmed(row->HashShare) : std::string();
}

const std::string& ListItemCache::hashShareOf(std::string_view uniqueId, const model_struct::LocalConversation& row) {
  // The first row seen for an id decides its share; a later call returns the remembered value,
  // whatever its row holds. The reference stays valid while the cache lives, because an
  // unordered_map does not move its elements when it grows.
  return shares_.try_emplace(std::string(uniqueId), text::Trimmed(row.HashShare)).first->second;
}

void ListItemCache::readLatestMessages(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                       const std::vector<model_struct::LocalConversation>& rows) {
  // An early return leaves latest_ of a fresh cache unset, so latestMessages() gives null and the
  // items fall back to reading their own message.
  if (!inst.userCtx || inst.getOmbrixLoginStatus("") != engine::LoginStatus::Logged) return;
  auto engine = engine_runtime::engineConversation(inst);
  if (!engine) return;
  // By the space each item reads its message in.
  std::map<std::string, std::vector<std::pair<int32_t, std::string>>> bySpace;
  // No item exists yet, so the key is made from the row with an empty item. It must come out the
  // same as the key enrichConvListItemFromLocalLatestMsg later makes from the built item, or the
  // message is not found and the stored preview stays.
  const nlohmann::ordered_json noItem = nlohmann::ordered_json::object();
  for (const auto& row : rows) {
    auto [type, id] = conv_item::convIdFromLocalConversation(&row);
    // The same rows that localConversationToListItem turns away, so nothing is read for an item
    // that will not exist.
    if (id.empty() || type == conv_item::kConvSelfCmdSync) continue;
    // Has to choose the space the way localConversationToListItem does, or the page would read a
    // message from another space than its item.
    const std::string space = type == conv_item::kConvMemos ? std::string(kMainSpace) : convSpaceOf(inst, row);
    bySpace[space].push_back(conv_item::convListLatestMsgKey(noItem, &row));
  }
  LatestMsgsRead read;
  for (const auto& [space, keys] : bySpace) {
    const auto spaceCtx = ccontext::WithBoundSpaceId(ctx ? ctx : ccontext::Context::Background(), space);
    read.merge(engine->LatestActiveMsgStructsByConvs(spaceCtx, keys));
  }
  // Set even when no message was found: an empty map still tells the items that the read is done,
  // and they read nothing more.
  latest_ = std::move(read);
}

std::optional<nlohmann::ordered_json> localConversationToListItem(core::CoreInstance& inst,
                                                                  const ccontext::ContextPtr& ctx, std::string_view tId,
                                                                  std::string_view nodeId,
                                                                  const model_struct::LocalConversation& row,
                                                                  ListItemCache* cache) {
  auto [type, id] = conv_item::convIdFromLocalConversation(&row);
  if (id.empty() || type == conv_item::kConvSelfCmdSync) return std::nullopt;
  const bool memos = type == conv_item::kConvMemos;
  // Memos live in "main" whatever space the row or the task names.
  const std::string space = memos ? std::string(kMainSpace) : convSpaceOf(inst, row);
  // The show name is resolved with the current space, which can differ from the row's: a row of
  // space A listed while B is current has `space` A and `taskSpace` B.
  const std::string taskSpace = memos ? std::string(kMainSpace) : inst.currentSpaceId();
  const int64_t order = orderTime(row);

  nlohmann::ordered_json item = nlohmann::ordered_json::object();
  item["uniqueId"] = conv_item::buildConvUniqueID(space, type, id);
  item["spaceId"] = space;
  item["nodeId"] = text::Trimmed(nodeId);
  item["convType"] = type;
  item["convId"] = id;
  const std::string showName = conv_item::resolveAggregatedConvShowName(type, id, &row, taskSpace);
  item["showName"] = showName;
  item["avatar"] = conv_item::avatarRefToMap(resolveAggregatedConvAvatar(inst, &row));
  item["unreadCount"] = conv_item::displayUnreadCount(&row, isEnterConversation(inst, row));
  item["recvOpt"] = row.RecvOpt;
  item["lastMsgSeq"] = row.MaxTSeq;
  item["draftTextMsg"] = row.LocalDraftText;
  item["isPinned"] = row.IsPinned != 0;
  item["orderKey"] = order;
  item["lastUpdate"] = order;
  item["isWaitDelete"] = row.Status == kStatusWaitDelete;

  // uniqueId must already be in the item, as it is the cache key of the hash share.
  const auto latest = storedLatestMsg(inst, space, item["uniqueId"].get_ref<const std::string&>(), row, type, id, cache);
  const std::string preview = msgStructPreviewTextForLogin(inst, type, id, showName, latest ? &*latest : nullptr);
  // With no line the key is left out, and its absence lets the next step take the newest local
  // message whatever its age.
  if (!preview.empty()) item["lastMsgText"] = {{"text", preview}, {"actions", ""}};
  if (const int16_t status = conv_item::latestMsgStatus(latest ? &*latest : nullptr); status != 0) {
    item["lastMsgStatus"] = status;
  }
  // Everything below reads in the conversation's own space, whatever space the task has.
  const auto itemCtx = ccontext::WithBoundSpaceId(ctx ? ctx : ccontext::Context::Background(), space);
  if (latest && conversation_msg::rowShowsNewestOfBatch(row)) {
    // A received batch has just stored the row's preview as the newest shown message: a read would
    // give that same message.
    const LatestMsgsRead own{{conv_item::convListLatestMsgKey(item, &row), *latest}};
    // The lookup key is made from the same item and row as the map's, so the message is found; its
    // line normally equals the one just written, which leaves only the status to sync.
    enrichConvListItemFromLocalLatestMsg(inst, itemCtx, &item, &row, &own);
  } else {
    // Without a cache, or with one whose page read did not happen, the null makes the item read
    // its message from the engine.
    enrichConvListItemFromLocalLatestMsg(inst, itemCtx, &item, &row, cache ? cache->latestMessages() : nullptr);
  }
  // A page's row is the stored one: its group relation needs no read of its own.
  const bool rowIsStored = cache != nullptr;
  const auto restriction =
      group_relation::resolveConvInputRestriction(inst, itemCtx, tId, type, id, &row, rowIsStored);
  group_relation::applyConvInputRestrictionToListItem(&item, restriction.blockInput, restriction.blockInputMsg,
                                                      restriction.isWaitDelete, restriction.isWaitDisband);
  group_relation::applyConvListRestrictionPreviewToItem(&item, restriction);
  group_relation::enrichGroupConvRoleFields(inst, itemCtx, tId, type, id, &item,
                                            group_relation::localConvExtPropMap(&row), rowIsStored ? &row : nullptr);
  // Tags go on after the newest message is settled, as a later replacement of the preview would
  // drop them; the draft step below does just that for a conversation not open.
  applyConvAtHighlightToItem(inst, &item, &row);
  applyConvListDraftPreviewToItemIfInactive(inst, &row, &item, row.LocalDraftText);
  // The key is added only when the mark applies, so a reader must take a missing key as no mark.
  if (type == conv_item::kConvSingle && core::hasShowMark(inst, id)) item["roleMarkShow"] = true;
  return item;
}

}  // namespace pc::api_impl::conv_events
