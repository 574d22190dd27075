// The long-connection manager of one signed-in engine: dials and re-dials the messaging server with
// a handshake carrying the client's identity and clock, keeps the connection status, reports
// connection events, runs the read pump and the heartbeat, and hands inbound frames on: answers to
// the waiting requests, pushes through the push batcher to the message syncer, server notices to
// their handlers. One manager lives for one sign-in.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/interaction/long_conn.h"
#include "internal/interaction/push_batcher.h"
#include "internal/interaction/reconnect_strategy.h"
#include "internal/interaction/send_queue.h"
#include "internal/interaction/ws_envelope.h"
#include "internal/interaction/ws_resp_asyn.h"
#include "omb_rix_sdk_callback/listeners.h"
#include "pkg/ccontext/context.h"
#include "pkg/common/cmd_queue.h"
#include "pkg/common/join_count.h"
#include "pkg/timer/clock.h"
#include "pkg/timer/timing_constant.h"
#include "pkg/timeutil/server_clock.h"
#include "tools/errs/errs.h"

namespace pc::interaction {

// Connection status.
inline constexpr int32_t ConnStatusNone = 0;  // not yet connected
inline constexpr int32_t ConnStatusClosed = 2;
inline constexpr int32_t ConnStatusConnecting = 3;
inline constexpr int32_t ConnStatusConnected = 4;

// Without a message, ping or pong for this long a read fails.
inline constinit timer::TimingConstant kPongWait{std::chrono::seconds(30)};
// Every write (frames, pings) must finish within this.
inline constinit timer::TimingConstant kWriteWait{std::chrono::seconds(10)};
// The heartbeat pings the server this often.
inline constinit timer::TimingConstant kPingPeriod{std::chrono::seconds(24)};
// A larger inbound message fails the read.
inline constexpr int64_t kMaxMessageSize = 1 << 20;

// What a connection's context answers about the connection: its local address under "remoteAddr".
struct ConnContext {
  std::string RemoteAddr;
  // RemoteAddr for the key "remoteAddr", empty text for any other key.
  std::string Value(std::string_view key) const { return key == "remoteAddr" ? RemoteAddr : std::string(); }
};
inline constexpr std::string_view kConnContextKey = "ConnContext";
// The connection context the manager's context carries after a connect, or none.
const ConnContext* GetConnContext(const ccontext::Context* ctx);

struct LongConnMgrOptions {
  // Deadlines, the heartbeat, the back-off wait and the push batcher run on it; default clock when empty.
  std::shared_ptr<timer::Clock> clock;
  // The connection; the TLS WebSocket connection when empty.
  LongConnPtr conn;
  // Threads name themselves "<tag>-<role>"; the tag comes from the creator.
  std::string threadTag;
  // Where handshake clock samples go; the process-wide server clock when empty.
  timeutil::ServerClock* serverClock = nullptr;
  // Starts the task that hands one notice (role "ntf") or watermark ("wmark") to its receiver;
  // false when it may no longer start one (the sign-in is ending), and the frame is dropped. The
  // owner joins these tasks at its sign-out. Empty: each runs on a detached thread of its own.
  std::function<bool(std::string_view role, std::function<void()> body)> payloadTasks{};
};

class LongConnMgr : public std::enable_shared_from_this<LongConnMgr> {
 public:
  using PayloadHandler = std::function<void(std::string payload)>;
  // A watermark and its arrival: rising in the order frames were read, across every manager of the
  // process. Each frame's task may start late, so the receiver uses it to let only the newer frame
  // stand when two are handled at once.
  using WatermarkHandler = std::function<void(std::string payload, uint64_t arrival)>;

  // `ctx` is the sign-in context; pushes leave through `pushMsgAndMaxSeqCh` (the message syncer's
  // queue). The manager never reads `loginMgrCh`.
  static std::shared_ptr<LongConnMgr> NewLongConnMgr(const ccontext::ContextPtr& ctx,
                                                     common::CmdQueuePtr pushMsgAndMaxSeqCh,
                                                     common::CmdQueuePtr loginMgrCh, LongConnMgrOptions options = {});
  ~LongConnMgr();
  LongConnMgr(const LongConnMgr&) = delete;
  LongConnMgr& operator=(const LongConnMgr&) = delete;

  void SetListener(omb_rix_sdk_callback::ListenerGetter<omb_rix_sdk_callback::OnConnListener> getter);

  // ---- pump control ----------------------------------------------------------------------------
  // The read pump and its heartbeat run under the sign-in context and end with it or with the
  // foreground context (a hang-up). Starting while a read pump runs does nothing.
  void startPumpsOnLock(const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx, bool withWritePump);
  void Run(const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx);
  void ResumeForegroundTasks(const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx);
  void EnsureReadPumpOnLock(const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx);
  bool PumpsStartedOnLock();
  // Stop connecting: the read pump ends at its next turn.
  void StopRetry();
  void ClearStopRetry();
  // Waits for every pump thread started so far to end; the caller has ended their contexts first.
  void JoinPumps();
  // As JoinPumps, but waits at most `limit` (real time); threads still running then are left to
  // end alone (they own the manager). The calling thread is never waited for. True when all ended.
  bool JoinPumpsWithin(std::chrono::milliseconds limit);
  // The pump threads started and joined so far (diagnostics and tests).
  common::JoinCount PumpJoins();

  // ---- status and flags ------------------------------------------------------------------------
  bool IsConnectedOnLock();
  int32_t GetConnectionStatusOnLock();
  void SetConnectionStatusOnLock(int32_t status);
  void SetBackgroundOnLock(bool background);
  bool GetBackgroundOnLock();
  // The network-change close: closes an open connection, which the read pump then re-dials.
  void Close(const ccontext::ContextPtr& ctx);
  // Closes the socket when connected (status 4 becomes 2); does nothing in any other status.
  errs::Error closeOnLock();

  // ---- inbound -----------------------------------------------------------------------------------
  // Receivers of server notices (2006) and sync watermarks (2007); each call gets its own copy of
  // the payload on a task of its own.
  void SetPlatformNotifyHandlerOnLock(PayloadHandler handler);
  void SetSyncWatermarkHandlerOnLock(WatermarkHandler handler);
  // The requests waiting for their answer.
  WsRespAsyn& Syncer() { return Syncer_; }

  // ---- outbound (write_pump.cpp) -----------------------------------------------------------------
  // The clock of the manager's deadlines and waits.
  const std::shared_ptr<timer::Clock>& clock() const { return clock_; }
  // Queues a request for the write pump, waiting while the queue is full; nothing is queued when
  // the queue is closed (the write pump has ended) or `caller` ends first.
  SendQueue::SendOutcome trySend(const ccontext::ContextPtr& caller, GeneralWsReq req, RespChanPtr resp,
                                 ccontext::SendOrderInfoPtr order);

 private:
  friend struct LongConnMgrTestAccess;
  friend struct WritePumpTestAccess;
  enum class FrameOutcome { Handled, BadFrame, EndPump };
  struct PumpThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  using ConnListenerPtr = std::shared_ptr<omb_rix_sdk_callback::OnConnListener>;

  LongConnMgr(const ccontext::ContextPtr& ctx, common::CmdQueuePtr pushMsgAndMaxSeqCh, common::CmdQueuePtr loginMgrCh,
              LongConnMgrOptions options);

  // pumps (read_pump.cpp)
  void startReadPumpLocked(const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx);
  void launchLocked(std::string_view role, std::function<void()> body);
  void reapPumpThreadsLocked();
  void readPump(const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx, const ccontext::CancelFunc& endPair);
  void readPumpLoop(const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx,
                    const ccontext::ContextPtr& loopCtx);
  void heartbeat(const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx,
                 const ccontext::ContextPtr& pairCtx);
  void sendPingMessageOnLock();
  void installControlHandlers();

  // connect (long_conn_connect.cpp)
  std::pair<bool, errs::Error> reConnOnLock(const ccontext::ContextPtr& ctx, int64_t& connNum);
  std::pair<bool, errs::Error> reConn(const ccontext::ContextPtr& ctx, int64_t& connNum);
  void bumpReconnFailStreakOnLock(const std::string& errText);
  void resetReconnFailStreakOnLock();
  // Raises an event of the attempt `generation` only while it is the latest attempt.
  void raiseAttemptEvent(uint64_t generation, std::string_view name, const std::string& connRid,
                         const std::function<void(omb_rix_sdk_callback::OnConnListener&)>& raise);
  ConnListenerPtr currentListener();

  // dispatch (inbound_dispatch.cpp)
  FrameOutcome handleMessage(std::string_view frame, errs::Error& err);
  // `frameBytes`: the size of the compressed frame, which bounds what the payload may decode into.
  errs::Error doPushMsg(const ccontext::ContextPtr& ctx, const GeneralWsResp& resp, size_t frameBytes);
  void doBatch(std::vector<ccontext::ContextPtr> contexts, protocol::sdkws::PushMessages push);
  errs::Error doKicked(const ccontext::ContextPtr& ctx, const GeneralWsResp& resp);
  void doPlatformNotify(const ccontext::ContextPtr& ctx, const GeneralWsResp& resp);
  void doSyncWatermark(const GeneralWsResp& resp);
  void runPayloadTask(std::string_view role, PayloadHandler handler, std::string payload);

  void setClosedErr(errs::Error err);
  errs::Error closedErr();
  ccontext::ContextPtr managerCtx();
  std::string ptrText() const;

  const std::shared_ptr<timer::Clock> clock_;
  const std::string threadTag_;
  timeutil::ServerClock* const serverClock_;
  const std::function<bool(std::string_view role, std::function<void()> body)> payloadTasks_;

  std::mutex w_;  // the status lock: guards connStatus_, reconnFailStreak_, closedErr_, ctx_, connAlive_; held while closing
  int32_t connStatus_ = ConnStatusNone;
  // Ends when the open connection closes: a request written on it stops waiting for its answer.
  ccontext::ContextPtr connAlive_;
  ccontext::CancelFunc endConnAlive_;
  int64_t reconnFailStreak_ = 0;
  errs::Error closedErr_;
  ccontext::ContextPtr ctx_;

  const LongConnPtr conn_;
  std::mutex listenerMu_;
  omb_rix_sdk_callback::ListenerGetter<omb_rix_sdk_callback::OnConnListener> listener_;
  const common::CmdQueuePtr pushMsgAndMaxSeqCh_;
  const common::CmdQueuePtr loginMgrCh_;
  const bool IsCompression = true;
  WsRespAsyn Syncer_;
  std::unique_ptr<ReconnectStrategy> reconnectStrategy_;

  std::mutex mutex_;  // guards IsBackground_
  bool IsBackground_ = false;

  // The write lock: every write to the socket and every connect attempt.
  std::mutex connWrite_;
  std::shared_ptr<PushBatcher> mb_;

  std::shared_mutex platformNotifyMu_;
  PayloadHandler platformNotifyHandler_;
  std::shared_mutex syncWatermarkMu_;
  WatermarkHandler syncWatermarkHandler_;

  std::mutex pumpMu_;  // guards pumpsStarted_ and threads_
  bool pumpsStarted_ = false;
  std::vector<PumpThread> threads_;
  common::JoinCount pumpJoins_;  // guarded by pumpMu_
  // Told whenever a pump thread ends; shared with the threads, which may outlive the manager.
  struct PumpEndSignal {
    std::mutex mu;
    std::condition_variable ended;
  };
  const std::shared_ptr<PumpEndSignal> pumpEnded_ = std::make_shared<PumpEndSignal>();

  std::atomic<bool> stopRetry_{false};
  std::atomic<uint64_t> connGeneration_{0};

  // ---- outbound (write_pump.cpp) -----------------------------------------------------------------
  void startWritePumpLocked(const ccontext::ContextPtr& ctx);
  void writePump(const ccontext::ContextPtr& ctx);
  void writePumpLoop(const ccontext::ContextPtr& ctx);
  void writeCloseMessageOnLock(const ccontext::ContextPtr& ctx);
  void dispatchMessage(const ccontext::ContextPtr& ctx, Message m);
  // A request written on a connection waits for its answer only while that connection is open.
  struct Written {
    RespChanPtr answers;
    ccontext::ContextPtr connection;
  };
  std::expected<GeneralWsRespPtr, errs::Error> sendAndWaitResp(const ccontext::ContextPtr& ctx, Message& m);
  std::expected<Written, errs::Error> writeBinaryMsgAndRetry(const ccontext::ContextPtr& ctx, Message& m);
  static std::expected<std::string, errs::Error> encodeRequestFrame(const GeneralWsReq& req);
  // On success `writtenOn` is the life of the connection that took the frame.
  errs::Error writeBinaryMsgOnLock(const std::string& frame, ccontext::ContextPtr& writtenOn);

  const SendQueuePtr send_ = SendQueue::Make();
  bool writePumpRunning_ = false;  // guarded by pumpMu_
};
using LongConnMgrPtr = std::shared_ptr<LongConnMgr>;

// The forms the engine calls on a manager it may not have: nothing happens for a missing one.
void EnsureReadPumpOnLock(const LongConnMgrPtr& m, const ccontext::ContextPtr& ctx, const ccontext::ContextPtr& fgCtx);
bool PumpsStartedOnLock(const LongConnMgrPtr& m);
void StopRetry(const LongConnMgrPtr& m);
void ClearStopRetry(const LongConnMgrPtr& m);
void SetPlatformNotifyHandlerOnLock(const LongConnMgrPtr& m, LongConnMgr::PayloadHandler handler);
void SetSyncWatermarkHandlerOnLock(const LongConnMgrPtr& m, LongConnMgr::WatermarkHandler handler);

}  // namespace pc::interaction
