/*
 * Derives unread mention flags from a conversation row and turns them into two things for the
 * host: a JSON list of mention positions and highlighted tags before the preview text. The list
 * builder computes the flags itself, while the tag step takes them from its caller and edits the
 * item in place.
 */
#include "export/api_impl/conv/item/conv_at_mentions.h"

#include <algorithm>

#include "export/api_impl/conv/item/conv_item_fields.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "pkg/i18n/i18n.h"
#include "tools/jsonx/utf8.h"

namespace pc::api_impl::conv_item {

ConvAtFlags convUnreadAtFlags(const model_struct::LocalConversation* row) {
  if (!row || row->ConvType == kConvMemos || row->ConvType == kConvSelfCmdSync) return {};
  // Unread counts from the furthest of four positions: with read 5, own clear 8, the others 0 and
  // newest 12, the count is 4. A row marked unread by hand counts as 1 even when that gives 0.
  const int64_t base = std::max({row->ReadUiSeq, row->SelfClearUiSeq, row->JoinUiSeq, row->SysClearUiSeq});
  int64_t unread = row->MaxUiSeq > base ? row->MaxUiSeq - base : 0;
  if (unread == 0 && row->MarkUnread) unread = 1;
  if (unread <= 0) return {};
  return {row->ReadUiSeq < row->AtUserSeq, row->ReadUiSeq < row->AtAllSeq};
}

std::string buildGroupAtInfoListJSON(const model_struct::LocalConversation* row) {
  const ConvAtFlags flags = convUnreadAtFlags(row);
  if (!flags.atMe && !flags.atAll) return {};
  auto entry = [](int32_t type, int64_t seq) { return nlohmann::ordered_json{{"atType", type}, {"seq", seq}}; };
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // With personal mention 12 and everybody mention 9 the entries are {3, 12}, {2, 9}, {1, 12}: the
  // combined entry carries the personal sequence.
  if (flags.atMe && flags.atAll) {
    list.push_back(entry(kAtTypeBoth, row->AtUserSeq));
    list.push_back(entry(kAtTypeAll, row->AtAllSeq));
    list.push_back(entry(kAtTypeMe, row->AtUserSeq));
  } else if (flags.atMe) {
    list.push_back(entry(kAtTypeMe, row->AtUserSeq));
  } else {
    list.push_back(entry(kAtTypeAll, row->AtAllSeq));
  }
  return list.dump();
}

void prefixConvAtTags(nlohmann::ordered_json* item, const ConvAtFlags& flags) {
  if (!item || (!flags.atMe && !flags.atAll)) return;
  auto line = item->find("lastMsgText");
  if (line == item->end() || !line->is_object()) return;
  const std::string old = itemText(*line, "text");
  if (old.empty()) return;
  std::string prefix;
  // The preview line is replaced whole at the end, so ranges it held before are dropped.
  nlohmann::ordered_json ranges = nlohmann::ordered_json::array();
  if (flags.atAll) {
    const std::string tag = i18n::T("conv_at_all");
    if (tag.empty()) return;
    prefix = tag;
    ranges.push_back({{"start", 0}, {"end", jsonx::utf8::Utf16Length(prefix)}});
  }
  if (flags.atMe) {
    const std::string tag = i18n::T("conv_at_me");
    if (tag.empty()) return;
    // The second range starts where the first tag ends: "[@All]" gives 0 to 6, then "[@Me]" gives
    // 6 to 11.
    const int64_t start = jsonx::utf8::Utf16Length(prefix);
    prefix += tag;
    ranges.push_back({{"start", start}, {"end", jsonx::utf8::Utf16Length(prefix)}});
  }
  (*item)["lastMsgText"] = nlohmann::ordered_json{{"text", prefix + " " + old}, {"actions", std::move(ranges)}};
}

}  // namespace pc::api_impl::conv_item
