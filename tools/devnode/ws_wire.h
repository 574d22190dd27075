// The server's side of the WebSocket wire: the accept key of the upgrade answer, frames written
// unmasked, and client frames read incrementally from a byte buffer. The node frames by hand so
// that tests can send what a conforming server never would (text frames, oversize messages,
// missing pongs, a TCP drop without a close frame).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc::devnode::ws {

enum Opcode : uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// base64(SHA-1(key + the protocol's fixed GUID)), the value of "Sec-WebSocket-Accept".
std::string AcceptKey(std::string_view client_key);

// One unmasked frame with FIN set.
std::string EncodeFrame(Opcode opcode, std::string_view payload);
// The body of a close frame: the status code (big-endian), then the reason.
std::string ClosePayload(uint16_t code, std::string_view reason);

struct Frame {
  bool fin = true;
  uint8_t opcode = 0;
  std::string payload;  // unmasked
};

enum class ParseError { None, NeedMore, Unmasked, ReservedBits, BadOpcode, BadControl, TooLarge };

// Reads one frame from the front of `buf` and removes its bytes. NeedMore leaves `buf` as it was.
// Client frames must be masked; control frames must be final and at most 125 bytes.
ParseError ReadFrame(std::string& buf, Frame& out, uint64_t max_payload);

// Joins fragments into messages; control frames pass through between fragments.
class MessageAssembler {
 public:
  explicit MessageAssembler(uint64_t max_message) : max_(max_message) {}
  // A whole message (or a control frame) once complete; nullopt while fragments are pending.
  // `error` is set for a continuation without a start, a new start inside a message or a message
  // over the limit.
  std::optional<Frame> Add(Frame f, bool& error);

 private:
  uint64_t max_;
  bool open_ = false;
  Frame pending_;
};

}  // namespace pc::devnode::ws
