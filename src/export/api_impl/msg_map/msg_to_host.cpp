/*
 * Maps an engine message to the host's form from its arguments alone, without an instance.
 * msgStructToVYMessage settles the conversation id and type first, since the hiding rule and the
 * remind fields depend on the type, then fills the result and calls hostTextElemOf and
 * fillMessageRemindFieldsWith.
 */
#include "export/api_impl/msg_map/msg_to_host.h"

#include "export/api_impl/conv_item/conv_keys.h"
#include "export/api_impl/msg_map/msg_rules.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_map {
namespace {

// Only one level of quoting reaches the host: the quoted message loses its own quotes.
vymodel::Message withoutQuotes(const vymodel::Message& quoted) {
  // Works on a copy because the engine's message keeps its own nested quotes.
  vymodel::Message copy = quoted;
  if (copy.textElem) {
    copy.textElem->refMessage = jsonx::Box<vymodel::Message>();
    copy.textElem->refMsgId.clear();
  }
  copy.refElem.reset();
  return copy;
}

bool muted(int32_t recvOpt) { return recvOpt == 1 || recvOpt == 2; }

}  // namespace

// The first element present wins, in the order text, at-text, advanced text; the last two carry
// only their text.
std::optional<vymodel::TextElem> hostTextElemOf(const sdk_struct::MsgStruct& msg) {
  vymodel::TextElem out;
  if (msg.TextElem) {
    const auto& in = *msg.TextElem;
    out.text = in.Text;
    out.actions.items = in.Actions;
    out.trans = in.Trans;
    out.origin = in.Origin;
    out.destLang = text::Trimmed(in.DestLang);
    out.srcLang = text::Trimmed(in.SrcLang);
    out.atAccountInfoList = in.AtAccountInfoList;
    out.refMsgId = text::Trimmed(in.RefMsgId);
    if (in.RefMessage) {
      out.refMessage = withoutQuotes(*in.RefMessage);
      // An explicit reference id wins; the quoted message's id only fills a blank one.
      if (out.refMsgId.empty()) out.refMsgId = text::Trimmed(in.RefMessage->msgId);
    }
    return out;
  }
  if (msg.AtTextElem) {
    out.text = msg.AtTextElem->Text;
    return out;
  }
  if (msg.AdvancedTextElem) {
    out.text = msg.AdvancedTextElem->Text;
    return out;
  }
  return std::nullopt;
}

// Reads out.convType, so the type must be set before this call. With receive option 2, isRemind is
// false; with no snapshot the option is 0 and isRemind is true.
void fillMessageRemindFieldsWith(vymodel::Message& out, const ConvRemindSnap* remind) {
  const int32_t recvOpt = remind ? remind->recvOpt : 0;
  const std::string showName = remind ? text::Trimmed(remind->showName) : std::string();
  out.isRemind = !muted(recvOpt);
  if (out.convType == conv_item::kConvGroup && !showName.empty()) out.groupName = showName;
}

std::optional<vymodel::Message> msgStructToVYMessage(const sdk_struct::MsgStruct* msg, const HostMapInput& in) {
  if (!msg) return std::nullopt;
  const std::string convId = !in.convId.empty() ? in.convId : convIdFromMsgStruct(*msg, in.loginUserId);
  const int32_t convType = in.convType != 0 ? in.convType : normalizeConvType(msg->SessionType);
  if (hideMessageFromApp(msg, convType)) return std::nullopt;

  vymodel::Message out;
  out.msgId = !msg->ClientMsgID.empty() ? msg->ClientMsgID : msg->ServerMsgID;
  out.nodeId = text::Trimmed(in.nodeId);
  out.spaceId = text::Trimmed(msg->SpaceId);
  out.convId = convId;
  out.convType = convType;
  // A message without a positive send time is dated by its creation: SendTime 0 and CreateTime 500
  // give 500.
  out.timestamp = msg->SendTime > 0 ? msg->SendTime : msg->CreateTime;
  out.clientTime = msg->CreateTime;
  out.sender = msg->SendID;
  out.tSeq = msg->Seq;
  out.uiSeq = msg->UiSeq;
  out.status = hostMessageStatus(msg->Status);
  // Without the empty check, a message lacking a sender would count as the user's own when no user
  // id is known.
  out.isSelf = !msg->SendID.empty() && msg->SendID == in.loginUserId;
  out.elemType = elemTypeOfContentType(msg->ContentType);
  out.textElem = hostTextElemOf(*msg);
  fillMessageRemindFieldsWith(out, in.remind);
  return out;
}

}  // namespace pc::api_impl::msg_map
