/*
 * Makes a forwardable draft by starting from a new one and copying over only the content element
 * that fits the original's type. Fields not named here keep the values of a new draft, which is
 * how the original's other data stays behind.
 */
#include "export/api_impl/msg/create/forward_clone.h"

#include "export/api_impl/msg/create/draft.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_create {

std::optional<vymodel::Message> cloneForwardMessage(const core::Core* c, const vymodel::Message& msg) {
  if (!c) return std::nullopt;
  vymodel::Message draft = newDraftMessage(c, msg.elemType);
  draft.isFwd = true;
  draft.fwdFromMsgId = text::Trimmed(msg.msgId);
  switch (msg.elemType) {
    case kElemText:
    case kElemTextVariant:
      if (msg.textElem) {
        // Copied member by member so that the quote is left out; a new member of the text element
        // is lost on forwarding unless it is added here.
        vymodel::TextElem t;
        t.text = msg.textElem->text;
        t.trans = msg.textElem->trans;
        t.origin = msg.textElem->origin;
        t.destLang = text::Trimmed(msg.textElem->destLang);
        t.srcLang = text::Trimmed(msg.textElem->srcLang);
        t.actions = msg.textElem->actions;
        t.atAccountInfoList = msg.textElem->atAccountInfoList;
        draft.textElem = std::move(t);
      }
      // Outside the check above, so type 31 becomes 1 even without a text element.
      draft.elemType = kElemText;
      break;
    case kElemImage:
      draft.imageElem = msg.imageElem;
      break;
    case kElemSound:
      draft.soundElem = msg.soundElem;
      break;
    case kElemVideo:
      draft.videoElem = msg.videoElem;
      break;
    case kElemFile:
      draft.fileElem = msg.fileElem;
      break;
    case kElemLocation:
      draft.locationElem = msg.locationElem;
      break;
    case kElemFolder:
      draft.folderElem = msg.folderElem;
      break;
    default:
      break;
  }
  return draft;
}

}  // namespace pc::api_impl::msg_create
