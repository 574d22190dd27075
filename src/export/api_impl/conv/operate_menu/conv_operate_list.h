// Which entries a conversation's context menu offers, decided from what the local row says about
// it (pin, unread, receive option, waiting for deletion or disbanding) and, inside a custom folder,
// the folder's own pin choice for it.
#pragma once

#include <cstdint>

#include "export/api_impl/conv/operate_menu/menu_entry.h"

namespace pc::api_impl::operate_menu {

// The pin choice of a conversation inside a custom folder: it follows the pin of the "all" list,
// is pinned in this folder, or is not pinned in this folder. 0 outside custom folders.
inline constexpr int32_t kFolderPinNotCustom = 0;
inline constexpr int32_t kFolderPinFollow = 10;
inline constexpr int32_t kFolderPinSelf = 11;
inline constexpr int32_t kFolderPinNone = 12;

// A stored state outside 10-12 counts as following the "all" list.
int32_t normalizeFolderPinState(int32_t state);

struct ConvOperateContext {
  int32_t convType = 0;
  bool pinned = false;
  int64_t unreadCount = 0;
  int32_t recvOpt = 0;
  bool waitDelete = false;
  bool waitDisband = false;
};

// 11: follow the "all" list or unpin here; 12: follow or pin here; otherwise the plain pin switch.
MenuItems convPinOperateItems(int32_t folderPin, bool pinned);

// The notification conversation offers only its pin entries, whatever its state; a conversation
// waiting for deletion or for its group to be disbanded only "delete"; any other the pin entries,
// "markRead" with unread, "mute" or "unmute", then "hide".
MenuItems buildConvOperateList(const ConvOperateContext& conv, int32_t folderPin);

}  // namespace pc::api_impl::operate_menu
