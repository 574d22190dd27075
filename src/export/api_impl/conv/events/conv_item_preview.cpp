/*
 * Decides which message line a list item shows after the row's stored preview is in place. The
 * newest local message comes from a page's shared read or from the engine, is turned into its
 * line, and is written only when it passes the age test or is forced. Mention tags then go in
 * front of that line, and a draft replaces it whole, so the order of calls matters: message first,
 * tags next, draft last. The steps work on the JSON item in place.
 */
#include "export/api_impl/conv/events/conv_item_preview.h"

#include "export/api_impl/conv/active/active_state.h"
#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/conv/item/conv_at_mentions.h"
#include "export/api_impl/conv/item/conv_draft_preview.h"
#include "export/api_impl/conv/item/conv_item_fields.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/conv/item/conv_unread.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "internal/conversation_msg/conversation.h"

namespace pc::api_impl::conv_events {
namespace {

constexpr int32_t kMsgStatusDeleted = 4;
constexpr int32_t kMsgStatusRemoved = 5;

int32_t itemType(const nlohmann::ordered_json& item) {
  return static_cast<int32_t>(conv_item::itemNumber(item, "convType"));
}

std::string itemPreviewOf(core::CoreInstance& inst, const nlohmann::ordered_json& item,
                          const sdk_struct::MsgStruct& msg) {
  return msgStructPreviewTextForLogin(inst, itemType(item), conv_item::itemText(item, "convId"),
                                      conv_item::itemText(item, "showName"), &msg);
}

// Newer than what the item shows: by display sequence when the message has one, else by send time.
bool isNewerThanItem(const sdk_struct::MsgStruct& msg, const nlohmann::ordered_json& item,
                     const model_struct::LocalConversation* row) {
  if (msg.UiSeq != 0) {
    const int64_t refSeq = row ? row->MaxUiSeq : conv_item::itemNumber(item, "lastMsgSeq");
    // An equal sequence passes: with MaxUiSeq 40, a message at 40 whose line differs from the
    // shown one replaces it, while one at 39 does not.
    return msg.UiSeq >= refSeq;
  }
  return conv_item::itemNumber(item, "lastUpdate") < msg.SendTime;
}

// Everything visible was deleted, or the item shows no preview: the local message wins whatever its age.
bool previewForced(const nlohmann::ordered_json& item, const model_struct::LocalConversation* row) {
  // DelUiSeq 12 with MaxUiSeq 12 leaves nothing visible, so the preview is forced; with MaxUiSeq
  // 13 this test does not force it. The check above zero keeps a row with both at 0 from counting
  // as cleared.
  if (row && row->DelUiSeq > 0 && row->DelUiSeq >= row->MaxUiSeq) return true;
  return !conv_item::convListItemHasLastMsgText(item);
}

}  // namespace

void applyLatestMsgToConvListItem(core::CoreInstance& inst, nlohmann::ordered_json* item,
                                  const sdk_struct::MsgStruct& msg) {
  if (!item || msg.Status == kMsgStatusDeleted || msg.Status == kMsgStatusRemoved) return;
  const std::string text = itemPreviewOf(inst, *item, msg);
  if (text.empty()) return;
  (*item)["lastMsgText"] = nlohmann::ordered_json{{"text", text}, {"actions", ""}};
  // A message without a send time changes the line but leaves the item's order key and update time
  // alone.
  if (msg.SendTime > 0) {
    (*item)["orderKey"] = msg.SendTime;
    (*item)["lastUpdate"] = msg.SendTime;
  }
  if (const int16_t status = conv_item::convListMsgStatus(msg.Status); status != 0) (*item)["lastMsgStatus"] = status;
  // The sequence is only raised: an item at 30 stays at 30 for a message whose Seq is 0 or 25.
  if (msg.Seq > conv_item::itemNumber(*item, "lastMsgSeq")) (*item)["lastMsgSeq"] = msg.Seq;
}

void enrichConvListItemFromLocalLatestMsg(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                          nlohmann::ordered_json* item, const model_struct::LocalConversation* row,
                                          const LatestMsgsRead* read) {
  if (!item || !inst.userCtx || inst.getOmbrixLoginStatus("") != engine::LoginStatus::Logged) return;
  if (itemType(*item) == conv_item::kConvSelfCmdSync) return;
  auto key = conv_item::convListLatestMsgKey(*item, row);
  const auto& [type, id] = key;
  if (id.empty() || type <= 0 || type == conv_item::kConvSelfCmdSync) return;
  std::optional<sdk_struct::MsgStruct> latest;
  if (read) {
    // A key missing from the page's read is final: the item keeps its stored preview and no read
    // of its own follows.
    if (auto it = read->find(key); it != read->end()) latest = it->second;
  } else {
    auto engine = engine_runtime::engineConversation(inst);
    if (!engine) return;
    auto found = engine->LatestActiveMsgStructByConv(ctx ? ctx : ccontext::Context::Background(), type, id);
    if (found) latest = std::move(*found);
  }
  // A failed read leaves the stored preview.
  if (!latest) return;
  const sdk_struct::MsgStruct& msg = *latest;
  const std::string text = itemPreviewOf(inst, *item, msg);
  if (text.empty()) return;
  // Tested before the age check, so a message whose line is already shown goes to the status sync
  // and does not reach the rewrite of order key and update time.
  if (conv_item::convListItemHasLastMsgText(*item) && conv_item::convListItemPreviewText(*item) == text) {
    return conv_item::syncSameLastMsgStatus(item, &msg);
  }
  if (!previewForced(*item, row) && !isNewerThanItem(msg, *item, row)) return;
  applyLatestMsgToConvListItem(inst, item, msg);
}

void applyConvAtHighlightToItem(core::CoreInstance& inst, nlohmann::ordered_json* item,
                                const model_struct::LocalConversation* row) {
  if (!item || !row) return;
  if (conv_item::displayUnreadCount(row, isEnterConversation(inst, *row)) <= 0) return;
  if (std::string list = conv_item::buildGroupAtInfoListJSON(row); !list.empty()) (*item)["groupAtInfoList"] = list;
  conv_item::prefixConvAtTags(item, conv_item::convUnreadAtFlags(row));
}

bool isEnterConvItem(const core::CoreInstance& inst, const nlohmann::ordered_json& item) {
  return conv_active::isEnterConvUnique(inst, itemType(item), conv_item::itemText(item, "convId"),
                                        conv_item::itemText(item, "spaceId"));
}

void applyConvListDraftPreviewToItemIfInactive(core::CoreInstance& inst, const model_struct::LocalConversation* row,
                                               nlohmann::ordered_json* item, std::string_view draftText) {
  if (!item) return;
  // Either match is enough; the row may be null, and then the item carries the only keys to
  // compare.
  if ((row && isEnterConversation(inst, *row)) || isEnterConvItem(inst, *item)) return;
  // Overwrites the whole preview, including mention tags put in front earlier; when the draft
  // gives no line the preview stays.
  if (auto line = conv_item::genConvListLastMsgText(draftText)) (*item)["lastMsgText"] = std::move(*line);
}

}  // namespace pc::api_impl::conv_events
