// Which operations a message's context menu offers, in the one order they can appear, decided from
// the host form of the stored message, the conversation type, the user's role in a group and
// whether the user still belongs to the conversation. Pure functions of their inputs: no store, no
// instance.
#pragma once

#include <cstdint>
#include <optional>

#include "compat/vymodel/message.h"
#include "export/api_impl/conv/operate_menu/menu_entry.h"

namespace pc::api_impl::operate_menu {

inline constexpr int32_t kMenuRoleOwner = 100;
inline constexpr int32_t kMenuRoleAdmin = 60;
inline constexpr int32_t kMenuRoleMember = 20;

// Copying an attachment to the clipboard is a desktop facility.
enum class MenuPlatform { kDesktop, kOther };

struct MsgMenuInput {
  int32_t convType = 0;
  int32_t role = kMenuRoleMember;  // in a group: 100 owner, 60 administrator, 20 member
  bool left = false;               // removed from the group, or the contact deleted
  MenuPlatform platform = MenuPlatform::kDesktop;
};

// The announcement conversation's messages and custom messages marked "broadcast_announce".
bool isBroadcastAnnounceMsg(const vymodel::Message& msg, int32_t convType);
// A text whose text is not blank.
bool canCopyMsgOperate(const vymodel::Message& msg);
// Every conversation but the notification one.
bool canMultiSelectMsgOperate(int32_t convType);
// A file or folder that names its content: the first non-empty of object id, local path, path and
// provider id is not blank.
bool fileLikeApplicable(const vymodel::Message& msg);
bool resourceCopyAllowed(MenuPlatform platform);

// The attachment a menu's copy, download and save-as act on: the picture variant (1 origin, 2 large),
// 5 for a video, 0 for a file or folder.
struct ResourceSlot {
  int32_t variant = 0;
};
inline constexpr int32_t kSlotFileLike = 0;
inline constexpr int32_t kSlotOriginImage = 1;
inline constexpr int32_t kSlotLargeImage = 2;
inline constexpr int32_t kSlotVideo = 5;

// A picture's large image when it names its media, else its origin image; a video that names its
// media; a file or folder that does. None for anything else (voice included).
std::optional<ResourceSlot> resourceOperateSlot(const vymodel::Message& msg);
// Whether the slot's file is on this computer: a local path (not a web address) that exists, and a
// directory for a folder.
bool resourceSlotReady(const vymodel::Message& msg, const ResourceSlot& slot);
// "copy" when the attachment is here and the platform copies attachments, "download" when it is
// not here, and always "saveAs".
void appendResourceOperateItems(const vymodel::Message& msg, MenuPlatform platform, MenuItems& items);

// The whole menu of a message.
MenuItems buildMsgOperateListWithCtx(const vymodel::Message& msg, const MsgMenuInput& in);

}  // namespace pc::api_impl::operate_menu
