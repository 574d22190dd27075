// The connect step of the read pump: one handshake attempt under the write lock, its listener
// events, the refusal codes, the clock sample and the failure streak.
#include <charconv>
#include <climits>
#include <optional>
#include <tuple>

#include "compat/platform/holders.h"
#include "compat/platform/identity.h"
#include "compat/platform/query.h"
#include "internal/interaction/long_conn_mgr.h"
#include "internal/interaction/ws_url.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/dispatch.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "tools/errs/text_without_stacks.h"
#include "tools/jsonx/jsonx.h"
#include "vylog/vylog.h"

namespace pc::interaction {
namespace {

using omb_rix_sdk_callback::OnConnListener;

// The body of a refused upgrade.
struct RefusalBody {
  int64_t errCode = 0;
  std::string errMsg;
  std::string errDlt;
  PC_JSONX_FIELDS(RefusalBody, PC_JX(errCode), PC_JX(errMsg), PC_JX(errDlt))
};

// Codes by which the server refuses this sign-in's token or session: retrying cannot help.
bool IsSignInRefusal(int64_t code) { return code >= 1501 && code <= 1507; }

// Only a whole decimal number passes: "1700" gives 1700, while "", " 17" and "17x" give none,
// because from_chars skips no spaces and the parse must reach the end of the text.
std::optional<int64_t> HeaderMillis(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

int64_t Millis(timer::Duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Error texts may quote the address, whose query carries the access token.
std::string Masked(const errs::Error& err) { return platform::MaskURLSecrets(errs::TextWithoutStacks(err)); }

}  // namespace

// The first value tells the caller whether to keep trying, the second why the attempt failed; true
// with no error means connected. An open connection returns before the write lock, so it does not
// wait behind a running write.
std::pair<bool, errs::Error> LongConnMgr::reConnOnLock(const ccontext::ContextPtr& ctx, int64_t& connNum) {
  if (stopRetry_.load()) return {false, errs::New("client actively close the connection")};
  if (IsConnectedOnLock()) return {true, nullptr};
  std::lock_guard write(connWrite_);
  return reConn(ctx, connNum);
}

// Drops events that come late: once attempt 5 has taken its number, an event of attempt 4 is only
// logged. reConn raises its events with connWrite_ held but not w_, so a listener may ask for the
// status but must not wait there for a write.
void LongConnMgr::raiseAttemptEvent(uint64_t generation, std::string_view name, const std::string& connRid,
                                    const std::function<void(OnConnListener&)>& raise) {
  const uint64_t current = connGeneration_.load();
  if (generation != current) {
    vylog::Info(nullptr, "ignore stale " + std::string(name),
                {"generation", generation, "currentGeneration", current, "connRid", connRid, "longConnMgrPtr",
                 ptrText()});
    return;
  }
  if (auto l = currentListener()) raise(*l);
}

// Reports from the third failure in a row: counts 1 and 2 stay silent, 3 and each later one call
// the listener until a connect sets the count back to 0. The listener runs after w_ is released,
// since asking for the status takes that lock.
void LongConnMgr::bumpReconnFailStreakOnLock(const std::string& errText) {
  int64_t streak = 0;
  {
    std::lock_guard lock(w_);
    streak = ++reconnFailStreak_;
  }
  if (streak < 3) return;
  if (auto l = currentListener()) l->OnConnectFailed(sdkerrs::ErrNetwork()->Code(), platform::MaskURLSecrets(errText));
}

void LongConnMgr::resetReconnFailStreakOnLock() {
  std::lock_guard lock(w_);
  reconnFailStreak_ = 0;
}

std::pair<bool, errs::Error> LongConnMgr::reConn(const ccontext::ContextPtr& ctx, int64_t& connNum) {
  // Checked again because a stop may have come while the call waited for the write lock.
  if (stopRetry_.load()) return {false, errs::New("client actively close the connection")};
  const uint64_t generation = ++connGeneration_;
  const std::string connRid = ptrText() + "_" + std::to_string(generation);
  const auto info = ccontext::Info(ctx);
  const std::string sendID = info.UserID();

  raiseAttemptEvent(generation, "OnConnecting", connRid, [](OnConnListener& l) { l.OnConnecting(); });
  // Each failing return below sets the status to closed; one that did not would leave it at
  // connecting.
  SetConnectionStatusOnLock(ConnStatusConnecting);

  auto parsed = ParseWsURL(info.WsAddr());
  if (!parsed) {
    SetConnectionStatusOnLock(ConnStatusClosed);
    return {true, parsed.error()};
  }
  WsURL url = std::move(*parsed);
  platform::AppendHandshakeQuery(&url.query, ccontext::OperationID(ctx.get()), info.Token(), sendID,
                                 GetBackgroundOnLock(), IsCompression);
  // One reading holds wall and monotonic time: the wall part goes to the server as cSendMs, the
  // monotonic part measures the elapsed time.
  const timeutil::ClockReading sent = timeutil::ReadClock(*clock_);
  const int64_t cSendMs = timeutil::UnixMilli(sent.wall);
  url.query["cSendMs"] = std::to_string(cSendMs);
  const std::string address = url.String();
  const std::string maskedAddress = platform::MaskURLSecrets(address);

  vylog::Info(ctx.get(), "reConn dial begin",
              {"sendID", sendID, "platformID", info.PlatformID(), "wsAddr", platform::MaskURLSecrets(info.WsAddr()),
               "operationID", ccontext::OperationID(ctx.get()), "connRid", connRid, "generation", generation,
               "longConnMgrPtr", ptrText(), "connNum", connNum});
  vylog::Debug(ctx.get(), "conn start", {"url", maskedAddress});

  DialResult dialed = conn_->Dial(ctx, address);
  // Read right after the dial, before any parsing or logging, so that work does not lengthen the
  // measured round trip.
  const timeutil::ClockReading received = timeutil::ReadClock(*clock_);

  // An error together with a response means the server answered and refused; an error alone means
  // no HTTP answer came and is handled further down.
  if (dialed.err && dialed.response) {
    SetConnectionStatusOnLock(ConnStatusClosed);
    const std::string& body = dialed.response->body;
    vylog::Info(ctx.get(), "reConn dial failed with body",
                {"sendID", sendID, "body", body, "connRid", connRid, "generation", generation});
    RefusalBody refusal;
    if (auto err = jsonx::Read(body, refusal)) {
      vylog::Warn(ctx.get(), "reConn parse body failed, will retry", err,
                  {"sendID", sendID, "connRid", connRid, "generation", generation});
      return {true, err};
    }
    errs::Error coded =
        errs::WithStack(std::make_shared<const errs::CodeError>(refusal.errCode, refusal.errMsg, refusal.errDlt));
    // The code is 64 bits wide and comes from the server; without the range check the cast would
    // turn 4294967297 into 1.
    if (refusal.errCode >= INT_MIN && refusal.errCode <= INT_MAX) {
      platform::NoteAppVersionUnavailable(static_cast<int>(refusal.errCode));
    }
    ccontext::GetApiErrCodeCallback(ctx.get())->OnError(ctx, coded);
    const vylog::KV kv{"sendID", sendID, "errCode", refusal.errCode, "errMsg", refusal.errMsg,
                       "connRid", connRid, "generation", generation};
    // 1501 and 1507 both end the retries, 1500 and 1508 do not; the error callback has been told
    // in either case.
    if (IsSignInRefusal(refusal.errCode)) {
      vylog::Info(ctx.get(), "reConn stop retry on token error", kv);
      return {false, coded};
    }
    vylog::Info(ctx.get(), "reConn will retry on dial error", kv);
    return {true, coded};
  }

  if (dialed.err) {
    SetConnectionStatusOnLock(ConnStatusClosed);
    const std::string text = Masked(dialed.err);
    vylog::Info(ctx.get(), "reConn dial failed without body, will retry",
                {"sendID", sendID, "err", text, "connRid", connRid, "generation", generation});
    raiseAttemptEvent(generation, "OnConnectFailed", connRid, [&](OnConnListener& l) {
      l.OnConnectFailed(sdkerrs::ErrNetwork()->Code(), text);
    });
    return {true, dialed.err};
  }

  const HandshakeResponse response = dialed.response.value_or(HandshakeResponse{});
  const std::string echoed = response.Header("cSendMs");
  const std::string sRecv = response.Header("sRecvMs");
  const std::string sSend = response.Header("sSendMs");
  // A rejected sample does not fail the connect. The delay and offset worked out below serve only
  // the log line.
  const bool accepted = serverClock_->ApplyHandshakeClock(sent, received, sRecv, sSend, echoed);
  const int64_t cRecvMs = timeutil::UnixMilli(received.wall);
  int64_t delayMs = 0;
  int64_t offsetMs = 0;
  // All three headers must read as numbers, or both values stay 0. With cSendMs 1000, sRecvMs
  // 1060, sSendMs 1070 and a receive time of 1110, the delay is 110 - 10 = 100 and the offset (60
  // - 40) / 2 = 10.
  if (auto sr = HeaderMillis(sRecv), ss = HeaderMillis(sSend); sr && ss && HeaderMillis(echoed)) {
    // Wide arithmetic: the header values come from outside.
    const __int128 delay = (__int128{cRecvMs} - cSendMs) - (__int128{*ss} - *sr);
    const __int128 offset = ((__int128{*sr} - cSendMs) + (__int128{*ss} - cRecvMs)) / 2;
    delayMs = static_cast<int64_t>(delay);
    offsetMs = static_cast<int64_t>(offset);
  }
  vylog::Info(ctx.get(), "clock sync handshake resp",
              {"cSendMs", echoed, "sRecvMs", sRecv, "sSendMs", sSend, "cRecvMs", cRecvMs, "delayMs", delayMs,
               "offsetMs", offsetMs, "monoMs", Millis(received.mono - sent.mono), "accepted", accepted, "connRid",
               connRid, "generation", generation});

  const std::string localAddr = conn_->LocalAddr();
  {
    // Context, status and connection life change under one hold of w_, so no reader of the three
    // finds the connected status beside the previous connection's context.
    std::lock_guard lock(w_);
    ctx_ = ccontext::WithValue(ctx, ccontext::Key::Text(kConnContextKey), ConnContext{localAddr});
    connStatus_ = ConnStatusConnected;
    // SetConnectionStatusOnLock changes the status alone, so the last connection's life may not
    // have ended yet; requests still waiting on it are released here.
    if (endConnAlive_) endConnAlive_();
    std::tie(connAlive_, endConnAlive_) = ccontext::WithCancel(ccontext::Context::Background());
  }
  installControlHandlers();
  // Told only once the connection counts as connected: a host that sends as soon as it hears of
  // the connect must find it open.
  raiseAttemptEvent(generation, "OnConnectSuccess", connRid, [](OnConnListener& l) { l.OnConnectSuccess(); });
  resetReconnFailStreakOnLock();
  ++connNum;
  vylog::Info(ctx.get(), "long conn establish success",
              {"localAddr", localAddr, "connNum", connNum, "connRid", connRid, "generation", generation,
               "operationID", ccontext::OperationID(ctx.get()), "longConnMgrPtr", ptrText()});
  // Reached only after a completed connect; no failing path above resets the back-off.
  reconnectStrategy_->Reset();
  (void)common::DispatchConnected(ctx, pushMsgAndMaxSeqCh_);
  return {true, nullptr};
}

}  // namespace pc::interaction
