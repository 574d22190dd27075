// What the long-connection listener saw and did: every upgrade request, every request frame, the
// monotonic times of attempts, handshakes, frames, pings and pongs, and how each connection ended,
// with waits that end at a time limit (a safety net for a broken test, never a timing check).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/interaction/ws_envelope.h"
#include "tools/devnode/node_http.h"

namespace pc::devnode {

using SteadyTime = std::chrono::steady_clock::time_point;

enum class WssEvent {
  Accepted,  // TCP connection accepted
  Attempt,   // upgrade request read
  Upgraded,  // 101 sent
  Refused,   // refusal answer sent
  Reset,     // connection reset by the script
  FrameIn,   // a data message from the client (req_id set for decoded requests)
  FrameOut,  // a data message written to the client
  PingIn,    // detail: the ping's payload
  PongOut,
  PingOut,  // detail: the payload sent
  PongIn,   // detail: the client's pong body
  CloseIn,  // detail: the close code
  CloseOut,
  Dropped,  // TCP closed by the node without a close frame
  Closed,   // the connection is gone
};
const char* WssEventName(WssEvent e);

struct TimingEntry {
  WssEvent event{};
  uint64_t conn = 0;
  SteadyTime at{};
  int64_t req_id = 0;
  std::string detail{};
};

struct HandshakeRecord {
  uint64_t conn = 0;
  SteadyTime at{};
  NodeRequest request{};  // path, query, headers, client subject
};

struct FrameRecord {
  uint64_t conn = 0;
  SteadyTime at{};
  bool text = false;                               // a text message (the client must never send one)
  std::string raw{};                               // the message body as received
  std::optional<interaction::GeneralWsReq> req{};  // decoded request; none when it did not decode
  std::string error{};                             // why it did not decode
};

struct ConnEnd {
  enum class How { ClientClose, ServerClose, Dropped, Reset, Eof, Error, Stopped };
  How how = How::Eof;
  uint16_t close_code = 0;  // client's close frame (ClientClose) or ours (ServerClose)
  std::string detail{};
};

class WssLog {
 public:
  using Limit = std::chrono::milliseconds;
  static constexpr Limit kDefaultLimit = std::chrono::seconds(20);

  void AddHandshake(HandshakeRecord rec);
  void AddFrame(FrameRecord rec);
  void AddEvent(TimingEntry e);
  void AddEnd(uint64_t conn, ConnEnd end);

  std::vector<HandshakeRecord> Handshakes() const;
  std::vector<FrameRecord> Frames() const;
  std::vector<TimingEntry> Timing() const;
  std::vector<TimingEntry> Events(WssEvent e) const;
  std::optional<ConnEnd> EndOf(uint64_t conn) const;

  // At least n upgrade requests read.
  bool WaitForHandshakes(size_t n, Limit limit = kDefaultLimit) const;
  // The first decoded request frame with this identifier, at index `from` or later of Frames(),
  // for which `pred` holds (any when none is given).
  std::optional<FrameRecord> WaitForFrame(int64_t req_id, std::function<bool(const FrameRecord&)> pred = {},
                                          size_t from = 0, Limit limit = kDefaultLimit) const;
  // At least n messages from clients (decoded or not).
  bool WaitForFrames(size_t n, Limit limit = kDefaultLimit) const;
  bool WaitForEvents(WssEvent e, size_t n, Limit limit = kDefaultLimit) const;
  // How the connection ended, once it has.
  std::optional<ConnEnd> WaitForEnd(uint64_t conn, Limit limit = kDefaultLimit) const;

  void Clear();

 private:
  bool Wait(Limit limit, const std::function<bool()>& ready) const;
  size_t CountEvents(WssEvent e) const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<HandshakeRecord> handshakes_;
  std::vector<FrameRecord> frames_;
  std::vector<TimingEntry> timing_;
  std::vector<std::pair<uint64_t, ConnEnd>> ends_;
};

}  // namespace pc::devnode
