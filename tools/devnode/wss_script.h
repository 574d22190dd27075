// Scripts of the long-connection listener: the outcome of each upgrade attempt and the answer to
// each request frame. Unscripted attempts are accepted and unscripted requests get their
// identifier's default answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "protocol/sdkws/sdkws.h"

namespace pc::devnode {

struct HandshakeStep {
  enum class Kind { Accept, Refuse, Reset, Hang };
  // The clock headers "cSendMs" (echo of the query's), "sRecvMs" and "sSendMs" of an accept.
  enum class Clock { Exact, Missing, NotNumeric, WrongEcho };

  Kind kind = Kind::Accept;
  Clock clock = Clock::Exact;
  int status = 0;      // Refuse
  std::string body{};  // Refuse: sent whole, as given

  static HandshakeStep Accept(Clock clock = Clock::Exact) { return {Kind::Accept, clock, 0, {}}; }
  // The refusal body {errCode, errMsg, errDlt}.
  static HandshakeStep Refuse(int status, int64_t err_code, const std::string& err_msg,
                              const std::string& err_dlt = {});
  static HandshakeStep RefuseRaw(int status, std::string body) {
    return {Kind::Refuse, Clock::Exact, status, std::move(body)};
  }
  // A refusal body of valid JSON, {errCode, errMsg, errDlt}, longer than `min_bytes`.
  static HandshakeStep RefuseLong(int status, int64_t err_code, size_t min_bytes);
  // TCP reset once the upgrade request has been read.
  static HandshakeStep Reset() { return {Kind::Reset, Clock::Exact, 0, {}}; }
  // The upgrade request is read and never answered.
  static HandshakeStep Hang() { return {Kind::Hang, Clock::Exact, 0, {}}; }
};

// The answer to one request frame. Defaults: at once, one copy, MsgIncr and OperationID echoed,
// ErrCode 0 and the identifier's default data.
struct AnswerStep {
  std::chrono::milliseconds delay{0};
  bool never = false;  // the request is read and never answered
  bool drop = false;   // the TCP connection is dropped as soon as the request is read
  // The request is handled as usual (a send is filed), then the connection is dropped unanswered.
  bool dropAfterHandling = false;
  int64_t errCode = 0;
  std::string errMsg{};
  std::optional<std::string> data{};                 // Data instead of the default handler's
  std::optional<std::string> msgIncr;                // instead of the request's (an unknown key)
  std::optional<std::string> operationID{};          // instead of the request's
  int copies = 1;                                    // 2: the answer and a duplicate of it
  std::optional<protocol::sdkws::MsgData> modify{};  // a send's answer carries it as "modify"
  // Non-empty: the answer is made when the request arrives but sent only once the test releases
  // this name (WssListener::ReleaseHeld); the delay then counts from the release.
  std::string hold{};

  static AnswerStep Now() { return {}; }
  static AnswerStep After(std::chrono::milliseconds d) {
    AnswerStep s;
    s.delay = d;
    return s;
  }
  static AnswerStep Never() {
    AnswerStep s;
    s.never = true;
    return s;
  }
  static AnswerStep Drop() {
    AnswerStep s;
    s.drop = true;
    return s;
  }
  static AnswerStep HandleThenDrop() {
    AnswerStep s;
    s.dropAfterHandling = true;
    return s;
  }
  static AnswerStep Error(int64_t code, std::string msg) {
    AnswerStep s;
    s.errCode = code;
    s.errMsg = std::move(msg);
    return s;
  }
  static AnswerStep Held(std::string name) {
    AnswerStep s;
    s.hold = std::move(name);
    return s;
  }
  static AnswerStep Duplicate() {
    AnswerStep s;
    s.copies = 2;
    return s;
  }
  static AnswerStep UnknownKey(std::string key = "unknown_0") {
    AnswerStep s;
    s.msgIncr = std::move(key);
    return s;
  }
};

}  // namespace pc::devnode
