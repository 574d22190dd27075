/*
 * Reads, identifies, orders and keys the rows of a folder list, which are loose JSON objects. The
 * typed readers turn a missing or unsuitable field into 0, false or an empty string, and the
 * matching, identity and comparison functions build on them, so an incomplete row is handled
 * without an error. Nothing here keeps state: results depend on the arguments alone.
 */
#include "export/api_impl/conv/folder/folder_items.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "export/api_impl/conv/item/conv_keys.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_folder {
namespace {

// The pointer leads into the row itself, so it is valid only while the row lives unchanged. A
// field holding JSON null is found, unlike a missing one.
const ListItem* itemKey(const ListItem& item, std::string_view key) {
  if (!item.is_object()) return nullptr;
  auto it = item.find(key);
  return it == item.end() ? nullptr : &*it;
}

// Converting an out-of-range double to an integer is undefined in C++, so such values are pinned
// to the nearest limit and NaN becomes 0. Fractions are cut toward zero: 2.9 gives 2.
int64_t int64FromDouble(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exact in a double; everything from it on is beyond int64.
  constexpr double kLimit = 9223372036854775808.0;
  if (d >= kLimit) return std::numeric_limits<int64_t>::max();
  // Strictly below, because -2^63 itself is a valid int64, whereas +2^63 is not.
  if (d < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

int64_t int64FromValue(const ListItem& v) {
  switch (v.type()) {
    case ListItem::value_t::number_integer: return v.get<int64_t>();
    case ListItem::value_t::number_unsigned: {
      const auto u = v.get<uint64_t>();
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                           : static_cast<int64_t>(u);
    }
    case ListItem::value_t::number_float: return int64FromDouble(v.get<double>());
    default: return 0;
  }
}

// -1, 0, 1 as a sorts before, with, after b by pin state, order key, conversation id and type.
int compareByChainRules(const ListItem& a, const ListItem& b) {
  const bool pa = boolFromMapAny(a, "isPinned"), pb = boolFromMapAny(b, "isPinned");
  if (pa != pb) return pa ? -1 : 1;
  const int64_t oa = int64FromMapAny(a, "orderKey"), ob = int64FromMapAny(b, "orderKey");
  if (oa != ob) return oa > ob ? -1 : 1;
  // Ids are compared as text, larger first, so "9" comes before "10". This only settles rows with
  // equal pin state and order key, and keeps their order the same on every run.
  const std::string ia = textFromMapAny(a, "convId"), ib = textFromMapAny(b, "convId");
  if (ia != ib) return ia > ib ? -1 : 1;
  const int64_t ta = int64FromMapAny(a, "convType"), tb = int64FromMapAny(b, "convType");
  if (ta != tb) return ta > tb ? -1 : 1;
  return 0;
}

}  // namespace

bool isCustomConvFolder(std::string_view folderId) { return folderId.starts_with("cf_"); }

// Any other folder id, custom ones included, accepts every row, so a true result there says
// nothing about membership.
bool matchConvFolderItem(std::string_view folderId, const ListItem& item) {
  if (folderId == kFolderFrd) return int64FromMapAny(item, "convType") == conv_item::kConvSingle;
  if (folderId == kFolderGrp) return int64FromMapAny(item, "convType") == conv_item::kConvGroup;
  if (folderId == kFolderUnread) return int64FromMapAny(item, "unreadCount") > 0;
  return true;
}

int32_t folderPullType(std::string_view folderId) {
  if (folderId == kFolderFrd) return 2;
  if (folderId == kFolderGrp) return 3;
  return 1;
}

int64_t int64FromMapAny(const ListItem& item, std::string_view key) {
  const ListItem* v = itemKey(item, key);
  return v ? int64FromValue(*v) : 0;
}

// Clamped instead of cut off: 3000000000 becomes 2147483647 and does not wrap to a negative
// number.
int32_t int32FromMapAny(const ListItem& item, std::string_view key) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64FromMapAny(item, key), std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

bool boolFromMapAny(const ListItem& item, std::string_view key) {
  const ListItem* v = itemKey(item, key);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  // Floats are tested directly because the integer conversion would turn 0.5 into 0 and so into
  // false.
  if (v->is_number_float()) {
    const double d = v->get<double>();
    return !std::isnan(d) && d != 0;
  }
  if (v->is_number()) return int64FromValue(*v) != 0;
  return false;
}

std::string textFromMapAny(const ListItem& item, std::string_view key) {
  const ListItem* v = itemKey(item, key);
  if (!v || v->is_null()) return {};
  if (v->is_string()) return text::Trimmed(v->get_ref<const std::string&>());
  // Values that are not strings are given as their JSON text, so a numeric id 42 reads as "42" and
  // compares equal to the string form.
  return text::Trimmed(v->dump());
}

bool isMemosListItem(const ListItem& item) { return int64FromMapAny(item, "convType") == conv_item::kConvMemos; }

ListItems stripMemosListItems(const ListItems& items) {
  ListItems out;
  out.reserve(items.size());
  for (const auto& item : items)
    if (!isMemosListItem(item)) out.push_back(item);
  return out;
}

// The row's own id wins; a missing, blank or non-string one is rebuilt from space, type and
// conversation id.
std::string folderItemUniqueId(const ListItem& item) {
  if (!item.is_object()) return {};
  if (const ListItem* v = itemKey(item, "uniqueId"); v && v->is_string()) {
    std::string id = text::Trimmed(v->get_ref<const std::string&>());
    if (!id.empty()) return id;
  }
  return conv_item::buildConvUniqueID(textFromMapAny(item, "spaceId"), int32FromMapAny(item, "convType"),
                                      textFromMapAny(item, "convId"));
}

// Splits on '#' and needs exactly four parts, the third a whole number that fits int32 and the
// fourth not empty. "a#s1#2#c7" gives conversation c7 of type 2; "a#s1#2x#c7" and an id with a
// fifth part give nothing. The first two parts are not checked.
std::optional<FolderConvIdentity> parseFolderUniqueId(std::string_view uniqueId) {
  const std::string_view id = text::TrimSpace(uniqueId);
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t hash = id.find('#', start);
    parts.push_back(id.substr(start, hash == std::string_view::npos ? std::string_view::npos : hash - start));
    if (hash == std::string_view::npos) break;
    start = hash + 1;
  }
  if (parts.size() != 4 || parts[3].empty()) return std::nullopt;
  int32_t type = 0;
  const std::string_view t = parts[2];
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), type);
  if (t.empty() || ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return FolderConvIdentity{std::string(parts[3]), type};
}

std::optional<FolderConvIdentity> folderItemConvIdentity(const ListItem& item) {
  std::string convId = textFromMapAny(item, "convId");
  const int32_t type = int32FromMapAny(item, "convType");
  // Type 0 counts as missing, since that is what the reader returns for an absent field; the
  // unique id is then the fallback.
  if (!convId.empty() && type != 0) return FolderConvIdentity{std::move(convId), type};
  return parseFolderUniqueId(folderItemUniqueId(item));
}

// Follows the chain order without placing memos first. Equal rows, and anything that is not an
// object, are not older.
bool convItemOlderThan(const ListItem& a, const ListItem& b) {
  if (!a.is_object() || !b.is_object()) return false;
  return compareByChainRules(a, b) > 0;
}

void sortFolderConvListItems(ListItems& items) {
  // Memos rows lead even over pinned ones; the rest follow the chain rules, and rows equal in
  // every key keep their incoming order.
  std::stable_sort(items.begin(), items.end(), [](const ListItem& a, const ListItem& b) {
    const bool ma = isMemosListItem(a), mb = isMemosListItem(b);
    if (ma != mb) return ma;
    return compareByChainRules(a, b) < 0;
  });
}

std::string normalizeFolder(std::string_view folderId) {
  std::string f = text::Trimmed(folderId);
  return f.empty() ? std::string(kFolderAll) : f;
}

std::string folderPageSyncKey(std::string_view nodeId, std::string_view spaceId, std::string_view folderId) {
  return text::Trimmed(nodeId) + "|" + text::Trimmed(spaceId) + "|" + normalizeFolder(folderId);
}

// The anchor is part of the key, so the same action from a new anchor counts as a new request.
// Blank and explicit all-folder ids give the same key.
std::string folderPageActionDedupKey(std::string_view nodeId, std::string_view folderId, std::string_view action,
                                     std::string_view anchorUniqueId) {
  return text::Trimmed(nodeId) + "|" + normalizeFolder(folderId) + "|" + text::Trimmed(action) + "|" +
         text::Trimmed(anchorUniqueId);
}

// Parts are joined exactly as given, without trimming or the blank-folder default, so callers must
// pass the same spelling to reach the same state.
std::string folderPageStateKey(std::string_view userId, std::string_view nodeId, std::string_view folderId) {
  return std::string(userId) + "_" + std::string(nodeId) + "_" + std::string(folderId);
}

}  // namespace pc::api_impl::conv_folder
