// Forwarding messages to other conversations and collecting one into the user's memos: each copy
// is a forward draft sent through the send road.
#include <memory>

#include "compat/errcode/errcode.h"
#include "compat/vymodel/ids.h"
#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/listener/host/slot_of_instance.h"
#include "export/api_impl/msg/create/forward_clone.h"
#include "export/api_impl/msg/ops/call_frame.h"
#include "export/api_impl/msg/ops/msg_ops.h"
#include "export/api_impl/msg/ops/msg_ops_params.h"
#include "export/api_impl/msg/send/send_road.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_ops {
namespace {

// The conversation type of a memo copy; buildCollectMessage pairs it with the user's own account
// as the conversation id.
constexpr int32_t kConvMemos = 200;
constexpr const char* kMainSpace = "main";
constexpr int16_t kStatusSent = 2;

using TargetList = std::vector<std::optional<vymodel::ForWardTarget>>;

// Messages and targets arrive as JSON texts inside the parameters, so each is parsed a second time
// here. Copies go out message by message: with two messages and three targets, the first message
// reaches all three targets before the second is tried, six sends in all. Null entries on either
// side are skipped, and if nothing is left to send the answer is still ok.
CallAnswer forward(const MsgCall& call) {
  auto p = decodeParams<vymodel::SendForWardMessageParam>(call);
  if (!p) return std::unexpected(p.error());
  auto messages = export_api_impl_params::parseJSONParam<MessageList>(p->messages);
  if (!messages) return std::unexpected(messages.error());
  auto targets = export_api_impl_params::parseJSONParam<TargetList>(p->forWardTargets);
  if (!targets) return std::unexpected(targets.error());
  // Every target is checked before the first copy goes out: a refusal half-way would leave some
  // conversations with the forward and the host with an error.
  for (const auto& target : *targets) {
    if (target && text::IsBlank(target->spaceId)) return std::unexpected(errcode::New(errcode::kArgs));
  }
  errs::Error last;
  for (const auto& msg : *messages) {
    if (!msg) continue;
    for (const auto& target : *targets) {
      if (!target) continue;
      // Cloned anew for each target, because the target's fields are written into the copy and the
      // copy is then moved into the send.
      auto copy = msg_create::cloneForwardMessage(&call.core, *msg);
      if (!copy) {
        // A message that cannot be cloned does not stop the loop; the error is kept for the final
        // answer.
        last = errcode::New(errcode::kArgs);
        continue;
      }
      const std::string space = text::Trimmed(target->spaceId);
      copy->nodeId = text::Trimmed(target->nodeId);
      copy->spaceId = space;
      copy->convType = target->convType;
      copy->convId = target->convId;
      // The send road reads the target's space from the task.
      guard::CallSpaceBinding binding(space);
      errs::Error err = msg_send::sendVYMessage(&call.core, call.tId, std::make_shared<vymodel::Message>(std::move(*copy)));
      binding.release();
      if (err) {
        logCallError(call, "MsgSendForward", err);
        last = err;
      }
    }
  }
  // One failed copy is enough for an error answer, though others may have gone out. With failures
  // at the second and fifth copies, the host sees the fifth's error.
  if (last) return std::unexpected(last);
  return std::string(kOkAnswer);
}

CallAnswer collect(const MsgCall& call) {
  auto msg = decodeParams<vymodel::Message>(call);
  if (!msg) return std::unexpected(msg.error());
  auto memo = buildCollectMessage(call.core, &*msg);
  if (!memo) return std::unexpected(memo.error());
  // The message is shared with the send, so whatever the send writes into it also shows in the
  // JSON answered below.
  auto sent = std::make_shared<vymodel::Message>(std::move(*memo));
  if (auto err = msg_send::sendVYMessage(&call.core, call.tId, sent)) {
    logCallError(call, "MsgCollect", err);
    return std::unexpected(err);
  }
  // Set only once the send has returned without error, so the host receives the memo already
  // marked with this status.
  sent->status = kStatusSent;
  return jsonx::Write(*sent);
}

}  // namespace

std::expected<vymodel::Message, errs::Error> buildCollectMessage(const core::Core& c, const vymodel::Message* msg) {
  const core::CoreInstance* inst = c.Inst().get();
  if (!inst || !msg) return std::unexpected(errcode::New(errcode::kMsgGone));
  const std::string owner = listener::accountIDForRouting(inst);
  // The account becomes the memo's conversation id, so without one there is no conversation to
  // send to.
  if (owner.empty()) return std::unexpected(errcode::New(errcode::kNotLoggedIn));
  auto copy = msg_create::cloneForwardMessage(&c, *msg);
  if (!copy) return std::unexpected(errcode::New(errcode::kArgs));
  copy->convType = kConvMemos;
  copy->convId = owner;
  copy->spaceId = kMainSpace;
  // The source message's node wins; only when it is blank does the clone's own node stand. Either
  // one is trimmed.
  copy->nodeId = text::Trimmed(!text::IsBlank(msg->nodeId) ? msg->nodeId : copy->nodeId);
  copy->isFwd = true;
  return std::move(*copy);
}

void MsgSendForward(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  // No space is bound by the frame, because each target names its own and forward binds it around
  // that target's send.
  runMsgCall(c, "MsgSendForward", CallSpace::kNone, params, tId, std::move(cb), &forward);
}

void MsgCollect(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  runMsgCall(c, "MsgCollect", CallSpace::kRequired, params, tId, std::move(cb), &collect);
}

}  // namespace pc::api_impl::msg_ops
