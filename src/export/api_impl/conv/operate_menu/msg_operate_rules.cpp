#include "export/api_impl/conv/operate_menu/msg_operate_rules.h"

#include <initializer_list>
#include <string>

#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/files/message_paths.h"
#include "tools/text/text.h"

namespace pc::api_impl::operate_menu {
namespace {

using conv_item::kConvAnnounce;
using conv_item::kConvGroup;
using conv_item::kConvNotification;
using msg_ex::kElemFile;
using msg_ex::kElemFolder;
using msg_ex::kElemImage;
using msg_ex::kElemSound;
using msg_ex::kElemVideo;

constexpr int16_t kMsgMenuElemText = 1;
constexpr int16_t kMsgMenuElemNotification = 10;
constexpr int16_t kMsgMenuElemAnnouncement = 11;
// A kind the host draws by itself, without a menu.
constexpr int16_t kMsgMenuElemHostDrawn = 90;

constexpr int16_t kMsgMenuStatusSending = 1;
constexpr int16_t kMsgMenuStatusFailed = 3;

constexpr std::string_view kBroadcastAnnounceId = "broadcast_announce";
// The file path of a video's own content, not its cover.
constexpr int32_t kMsgMenuVideoContent = 0;

constexpr MenuEntryDef kMsgReply{"reply", "chat-at.svg", "msg_reply"};
constexpr MenuEntryDef kMsgCopy{"copy", "cmn-copy.svg", "cmn_copy"};
constexpr MenuEntryDef kMsgDownload{"download", "cmn-download.svg", "cmn_download"};
constexpr MenuEntryDef kMsgSaveAs{"saveAs", "cmn-save.svg", "cmn_save_as"};
constexpr MenuEntryDef kMsgForward{"forward", "chat-batch-send.svg", "msg_forward"};
constexpr MenuEntryDef kMsgMemo{"memo", "chat-collect.svg", "msg_memo"};
constexpr MenuEntryDef kMsgForceRevoke{"forceRevoke", "cmn-closecancel.svg", "msg_recall"};
constexpr MenuEntryDef kMsgRevoke{"revoke", "cmn-closecancel.svg", "msg_recall"};
constexpr MenuEntryDef kMsgMultiSelect{"multiSelect", "cmn-checkbox-select.svg", "msg_multi_sel"};
constexpr MenuEntryDef kMsgDelete{"delete", "cmn-delete.svg", "cmn_delete"};
constexpr MenuEntryDef kMsgAt{"at", "chat-at.svg", "msg_at_ta"};

// The first value that is not empty decides; blanks there do not count as a reference.
bool firstNonEmptyIsNotBlank(std::initializer_list<const std::string*> values) {
  for (const std::string* v : values) {
    if (!v->empty()) return !text::IsBlank(*v);
  }
  return false;
}

bool pendingOrFailed(const vymodel::Message& msg) {
  return msg.status == kMsgMenuStatusSending || msg.status == kMsgMenuStatusFailed;
}

bool isManagerRole(int32_t role) { return role == kMenuRoleOwner || role == kMenuRoleAdmin; }

// Another member's settled message, seen by a manager who still belongs to the group.
bool canForceRevoke(const vymodel::Message& msg, const MsgMenuInput& in) {
  return !in.left && isManagerRole(in.role) && !msg.isSelf && !pendingOrFailed(msg);
}

const std::optional<vymodel::Image>& imageOfSlot(const vymodel::ImageElem& elem, const ResourceSlot& slot) {
  return slot.variant == kSlotOriginImage ? elem.originImage : elem.largeImage;
}

}  // namespace

bool isBroadcastAnnounceMsg(const vymodel::Message& msg, int32_t convType) {
  if (convType == kConvAnnounce) return true;
  return msg.customElem && text::TrimSpace(msg.customElem->customId) == kBroadcastAnnounceId;
}

bool canCopyMsgOperate(const vymodel::Message& msg) {
  return msg.elemType == kMsgMenuElemText && msg.textElem && !text::IsBlank(msg.textElem->text);
}

bool canMultiSelectMsgOperate(int32_t convType) { return convType != kConvNotification; }

bool fileLikeApplicable(const vymodel::Message& msg) {
  if (msg.elemType == kElemFile && msg.fileElem) {
    const auto& f = *msg.fileElem;
    return firstNonEmptyIsNotBlank({&f.objectId, &f.localPath, &f.path, &f.providerId});
  }
  if (msg.elemType == kElemFolder && msg.folderElem) {
    const auto& f = *msg.folderElem;
    return firstNonEmptyIsNotBlank({&f.objectId, &f.localPath, &f.path, &f.providerId});
  }
  return false;
}

bool resourceCopyAllowed(MenuPlatform platform) { return platform == MenuPlatform::kDesktop; }

std::optional<ResourceSlot> resourceOperateSlot(const vymodel::Message& msg) {
  switch (msg.elemType) {
    case kElemImage:
      if (!msg.imageElem) return std::nullopt;
      if (msg.imageElem->largeImage && msg_files::imageHasMediaRef(*msg.imageElem->largeImage)) {
        return ResourceSlot{kSlotLargeImage};
      }
      if (msg.imageElem->originImage && msg_files::imageHasMediaRef(*msg.imageElem->originImage)) {
        return ResourceSlot{kSlotOriginImage};
      }
      return std::nullopt;
    case kElemVideo: {
      if (!msg.videoElem) return std::nullopt;
      const auto& v = *msg.videoElem;
      if (firstNonEmptyIsNotBlank({&v.videoObjectId, &v.videoPath, &v.videoProviderId})) {
        return ResourceSlot{kSlotVideo};
      }
      return std::nullopt;
    }
    case kElemFile:
    case kElemFolder:
      if (fileLikeApplicable(msg)) return ResourceSlot{kSlotFileLike};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

bool resourceSlotReady(const vymodel::Message& msg, const ResourceSlot& slot) {
  std::string path;
  if (msg.elemType == kElemImage) {
    if (!msg.imageElem) return false;
    const auto& image = imageOfSlot(*msg.imageElem, slot);
    if (!image) return false;
    path = image->path;
  } else {
    path = msg_files::resolveMessageFilePath(msg, kMsgMenuVideoContent);
  }
  return msg_files::localAttachmentReadyReason(msg, path).ready;
}

void appendResourceOperateItems(const vymodel::Message& msg, MenuPlatform platform, MenuItems& items) {
  const auto slot = resourceOperateSlot(msg);
  if (!slot) return;
  const bool ready = resourceSlotReady(msg, *slot);
  if (ready && resourceCopyAllowed(platform)) items.push_back(menuEntry(kMsgCopy));
  if (!ready) items.push_back(menuEntry(kMsgDownload));
  items.push_back(menuEntry(kMsgSaveAs));
}

MenuItems buildMsgOperateListWithCtx(const vymodel::Message& msg, const MsgMenuInput& in) {
  MenuItems items;
  if (isBroadcastAnnounceMsg(msg, in.convType)) return items;
  if (msg.elemType == kMsgMenuElemNotification || msg.elemType == kMsgMenuElemHostDrawn) return items;
  if (msg.elemType == kMsgMenuElemAnnouncement) {
    if (canForceRevoke(msg, in)) items.push_back(menuEntry(kMsgForceRevoke));
    return items;
  }
  const bool settled = !pendingOrFailed(msg);
  if (!in.left && settled) items.push_back(menuEntry(kMsgReply));
  if (canCopyMsgOperate(msg)) items.push_back(menuEntry(kMsgCopy));
  appendResourceOperateItems(msg, in.platform, items);
  const bool passable = settled && msg.elemType != kElemSound;
  if (passable) items.push_back(menuEntry(kMsgForward));
  if (passable) items.push_back(menuEntry(kMsgMemo));
  if (canForceRevoke(msg, in)) {
    items.push_back(menuEntry(kMsgForceRevoke));
  } else if (!in.left && msg.isSelf && settled) {
    items.push_back(menuEntry(kMsgRevoke));
  }
  if (canMultiSelectMsgOperate(in.convType)) items.push_back(menuEntry(kMsgMultiSelect));
  items.push_back(menuEntry(kMsgDelete));
  if (!in.left && in.convType == kConvGroup && !msg.isSelf) items.push_back(menuEntry(kMsgAt));
  return items;
}

}  // namespace pc::api_impl::operate_menu
