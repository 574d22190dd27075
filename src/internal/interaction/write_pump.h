// The timings and limits of the write pump (its code is part of the manager, write_pump.cpp), and
// the errors a request can meet on its way to the socket.
#pragma once

#include <chrono>

#include "pkg/timer/timing_constant.h"
#include "tools/errs/errs.h"

namespace pc::interaction {

// How long the write pump waits for the answer to a written request before the next one.
inline constinit timer::TimingConstant kRespWait{std::chrono::seconds(10)};
// The pause after a failed write attempt, during which the read pump may reconnect.
inline constinit timer::TimingConstant kWriteRetryWait{std::chrono::seconds(1)};
// How long an answer may wait for room in its caller's answer queue.
inline constinit timer::TimingConstant kAnswerHandOverWait{std::chrono::seconds(1)};

// Write attempts per request: a message send is reported failed soon, so that its user can send it
// again; any other request keeps trying while the connection comes back.
inline constexpr int kSendMsgWriteAttempts = 5;
inline constexpr int kOtherWriteAttempts = 300;

// The send queue is closed: the write pump has ended (or never can start).
const errs::Error& ErrSendChanClosed();  // "send channel closed"
// The answer queue was closed before an answer came.
const errs::Error& ErrResponseChanClosed();  // "response channel closed"

}  // namespace pc::interaction
