/*
 * Sends one request over the long connection and blocks the caller until its answer arrives, the
 * response channel closes or the context ends. The envelope is filled from the caller's context
 * and handed to the manager's trySend together with a response channel made for this one request,
 * on which the caller then waits. Local failures and non-zero server codes both come back as the
 * error side of the result.
 */
#include "internal/interaction/request_sender.h"

#include <algorithm>
#include <climits>

#include "compat/platform/holders.h"
#include "internal/interaction/write_pump.h"
#include "pkg/ccontext/ccontext.h"
#include "tools/errs/text_without_stacks.h"
#include "vylog/vylog.h"

namespace pc::interaction::detail {

// The cause goes in as text without its stacks, so callers get an ErrArgs error and not the
// cause's own.
errs::Error InvalidPayload(const errs::Error& cause, std::string_view step) {
  return sdkerrs::ErrArgs()->WrapMsg(step, {"err", errs::TextWithoutStacks(cause)});
}

std::expected<std::string, errs::Error> SendEnvelopeWaitResp(const LongConnMgrPtr& mgr, const ccontext::ContextPtr& ctx,
                                                             int64_t reqIdentifier, std::string data,
                                                             PayloadForm form) {
  const ccontext::ContextPtr caller = ctx ? ctx : ccontext::Context::Background();
  ccontext::SendOrderInfoPtr order = ccontext::GetSendOrderInfo(caller.get());
  const ccontext::GlobalConfigPtr config = ccontext::GetGlobalConfig(caller.get());
  if (!config) return std::unexpected(sdkerrs::ErrInternal()->WrapMsg("no GlobalConfig in context"));

  GeneralWsReq req;
  req.ReqIdentifier = reqIdentifier;
  req.SendID = config->UserID();
  req.OperationID = ccontext::OperationID(caller.get());
  req.SpaceId = ccontext::EffectiveSpaceId(caller.get());
  req.Data = std::move(data);
  if (!mgr) return std::unexpected(errs::WithStack(ErrSendChanClosed()));

  // Copied now because req is moved into trySend, while the log line after it still needs both
  // values.
  const std::string operationID = req.OperationID;
  const size_t dataBytes = req.Data.size();
  const RespChanPtr answers = RespChan::Make(mgr->clock());
  switch (mgr->trySend(caller, std::move(req), answers, std::move(order))) {
    case SendQueue::SendOutcome::Queued:
      break;
    case SendQueue::SendOutcome::Closed:
      return std::unexpected(errs::WithStack(ErrSendChanClosed()));
    case SendQueue::SendOutcome::CallerGone:
      return std::unexpected(sdkerrs::ErrCtxDeadline()->WrapMsg("waiting for room in the send queue"));
  }
  if (form == PayloadForm::Binary) {
    vylog::Debug(caller.get(), "send message to send channel success",
                 {"msg", nlohmann::json{{"operationID", operationID}, {"dataBytes", dataBytes}}, "reqIdentifier",
                  reqIdentifier});
  } else {
    vylog::Debug(caller.get(), "send json message to send channel success", {"reqIdentifier", reqIdentifier});
  }

  // No time limit is passed here; how long to wait is up to the caller's context.
  RespChan::Received got = answers->Receive(caller.get(), std::nullopt);
  switch (got.outcome) {
    case RespChan::Outcome::Got:
      break;
    case RespChan::Outcome::Done:
    case RespChan::Outcome::TimedOut:
      // Closing the queue tells the write pump that nobody waits any more: a request not yet
      // written is then skipped, so it cannot reach the server after being reported failed.
      answers->Close();
      return std::unexpected(
          sdkerrs::ErrCtxDeadline()->WrapMsg("waiting for the answer", {"reqIdentifier", reqIdentifier}));
    case RespChan::Outcome::Closed:
      return std::unexpected(errs::WithStack(ErrResponseChanClosed()));
  }
  const GeneralWsResp& resp = *got.resp;
  if (resp.ErrCode != 0) {
    // A code beyond the range of int is pinned to the nearest limit instead of wrapping: with a
    // 32-bit int, 3000000000 is noted as 2147483647, while the returned CodeError gets the code
    // unclamped.
    platform::NoteAppVersionUnavailable(static_cast<int>(std::clamp<int64_t>(resp.ErrCode, INT_MIN, INT_MAX)));
    return std::unexpected(errs::WithStack(std::make_shared<const errs::CodeError>(resp.ErrCode, resp.ErrMsg)));
  }
  return std::move(got.resp->Data);
}

}  // namespace pc::interaction::detail
