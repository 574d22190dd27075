// A send whose request was written but whose answer never came (its connection dropped, or the
// answer wait ran out) may still have been filed by the server. It is reported failed only once
// the server has been asked: after the connection is back, the conversation's messages newer than
// its highest stored sequence are pulled and searched for the message's client id.
#pragma once

#include <chrono>

#include "pkg/timer/timing_constant.h"

namespace pc::conversation_msg {

// How long an unanswered send waits for the connection to come back so the server can be asked.
// It covers the first four reconnect waits (1 + 2 + 4 + 8 s) and the attempts after them; past it
// the send is failed unconfirmed.
inline constinit timer::TimingConstant kLostAnswerConfirmWait{std::chrono::seconds(20)};
// The pause before asking again after a pull that failed on a connection that was back.
inline constinit timer::TimingConstant kLostAnswerPullRetryWait{std::chrono::seconds(1)};

}  // namespace pc::conversation_msg
