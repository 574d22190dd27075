/*
 * Builds the engine record for a host message on its way out: times, ids, routing, content type
 * and the text element. The clock, the accounts and the id generator come in through the input
 * struct, so no instance is touched here, and the type and routing rules are those of msg_rules.
 */
#include "export/api_impl/msg/map/msg_from_host.h"

#include <algorithm>

#include "export/api_impl/msg/map/msg_rules.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_map {
namespace {

constexpr int32_t kStatusSending = 1;

}  // namespace

sdk_struct::TextElem engineTextElemOf(const vymodel::TextElem& in) {
  sdk_struct::TextElem out;
  out.Text = in.text;
  out.Trans = in.trans;
  out.Origin = in.origin;
  out.DestLang = text::Trimmed(in.destLang);
  out.SrcLang = text::Trimmed(in.srcLang);
  out.Actions = in.actions.items;
  out.AtAccountInfoList = in.atAccountInfoList;
  out.RefMsgId = text::Trimmed(in.refMsgId);
  if (in.refMessage) {
    // One level of quoting: the quoted message goes without its own quotes.
    vymodel::Message quoted = *in.refMessage;
    if (quoted.textElem) {
      // Both the nested quote and its id go, or the quoted message would still point at a further
      // one.
      quoted.textElem->refMessage = jsonx::Box<vymodel::Message>();
      quoted.textElem->refMsgId.clear();
    }
    quoted.refElem.reset();
    // An id named by the host wins; the quoted message's own id fills in when that one is blank.
    if (out.RefMsgId.empty()) out.RefMsgId = text::Trimmed(quoted.msgId);
    out.RefMessage = quoted;
  }
  return out;
}

std::optional<sdk_struct::MsgStruct> vyMessageToMsgStruct(const vymodel::Message* msg, const EngineMapInput& in) {
  if (!msg) return std::nullopt;
  sdk_struct::MsgStruct out;
  const int64_t time = msg->timestamp > 0 ? msg->timestamp : in.nowMs;
  out.CreateTime = time;
  out.SendTime = time;
  // With neither a host id nor a generator the id stays empty.
  out.ClientMsgID = !msg->msgId.empty() ? msg->msgId : (in.newMsgId ? in.newMsgId() : std::string());
  out.SessionType = normalizeConvType(msg->convType);
  out.SendID = in.loginUserId;
  out.Status = kStatusSending;
  out.ContentType = contentTypeOfElemType(msg->elemType);
  Routing routing = resolveRouting(in.hasInstance, in.routingAccountId, msg->convType, msg->convId);
  out.RecvID = std::move(routing.recvId);
  out.GroupID = std::move(routing.groupId);
  if (msg->textElem) out.TextElem = engineTextElemOf(*msg->textElem);
  return out;
}

std::vector<std::string> splitAtUserList(std::string_view list) {
  std::vector<std::string> out;
  while (true) {
    const size_t comma = list.find(',');
    const std::string_view part = text::TrimSpace(list.substr(0, comma));
    if (!part.empty() && std::find(out.begin(), out.end(), part) == out.end()) out.emplace_back(part);
    // The loop must stop here: npos + 1 wraps to 0, so remove_prefix would take nothing away and
    // the last part would be read forever. A list of "b, a,,b" ends as b and a.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace pc::api_impl::msg_map
