#include "export/api_impl/conv/operate_menu/conv_operate_list.h"

#include "export/api_impl/conv/item/conv_keys.h"

namespace pc::api_impl::operate_menu {
namespace {

constexpr MenuEntryDef kConvPin{"pin", "chat-pin.svg", "conv_pin"};
constexpr MenuEntryDef kConvUnpin{"unpin", "chat-unpin.svg", "conv_unpin"};
constexpr MenuEntryDef kConvPinFollow{"pinFollow", "chat-pin.svg", "conv_folder_pin_all"};
constexpr MenuEntryDef kConvPinNone{"pinNone", "chat-unpin.svg", "conv_folder_pin_none"};
constexpr MenuEntryDef kConvPinFolder{"pinFolder", "chat-pin.svg", "conv_folder_pin_self"};
constexpr MenuEntryDef kConvMarkRead{"markRead", "chat-read.svg", "conv_mark_read"};
constexpr MenuEntryDef kConvMute{"mute", "chat-notification-off.svg", "conv_mute"};
constexpr MenuEntryDef kConvUnmute{"unmute", "chat-notification-on.svg", "conv_unmute"};
constexpr MenuEntryDef kConvHide{"hide", "chat-not-show.svg", "conv_hide"};
constexpr MenuEntryDef kConvDelete{"delete", "cmn-delete.svg", "cmn_delete"};

bool convMenuMuted(int32_t recvOpt) { return recvOpt == 1 || recvOpt == 2; }

}  // namespace

int32_t normalizeFolderPinState(int32_t state) {
  return state >= kFolderPinFollow && state <= kFolderPinNone ? state : kFolderPinFollow;
}

MenuItems convPinOperateItems(int32_t folderPin, bool pinned) {
  switch (folderPin) {
    case kFolderPinSelf:
      return {menuEntry(kConvPinFollow), menuEntry(kConvPinNone)};
    case kFolderPinNone:
      return {menuEntry(kConvPinFollow), menuEntry(kConvPinFolder)};
    default:
      return {menuEntry(pinned ? kConvUnpin : kConvPin)};
  }
}

MenuItems buildConvOperateList(const ConvOperateContext& conv, int32_t folderPin) {
  if (conv.convType == conv_item::kConvNotification) return convPinOperateItems(folderPin, conv.pinned);
  if (conv.waitDelete || conv.waitDisband) return {menuEntry(kConvDelete)};
  MenuItems items = convPinOperateItems(folderPin, conv.pinned);
  if (conv.unreadCount > 0) items.push_back(menuEntry(kConvMarkRead));
  items.push_back(menuEntry(convMenuMuted(conv.recvOpt) ? kConvUnmute : kConvMute));
  items.push_back(menuEntry(kConvHide));
  return items;
}

}  // namespace pc::api_impl::operate_menu
