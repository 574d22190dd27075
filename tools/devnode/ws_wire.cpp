/*
 * Encodes and decodes WebSocket frames on plain byte strings, without touching a socket. Incoming
 * bytes gather in a buffer from which ReadFrame takes one frame per call, and MessageAssembler
 * joins the data frames into messages. The assembler is the one part that keeps state between
 * calls.
 */
#include "tools/devnode/ws_wire.h"

#include <openssl/sha.h>

#include "tools/base64/base64.h"

namespace pc::devnode::ws {

std::string AcceptKey(std::string_view client_key) {
  std::string text(client_key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // Encodes the 20 raw digest bytes, not their hex form.
  return base64::Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string EncodeFrame(Opcode opcode, std::string_view payload) {
  std::string out;
  // The longest header is 10 bytes: two fixed and eight of extended length.
  out.reserve(payload.size() + 10);
  out += static_cast<char>(0x80 | opcode);
  const uint64_t n = payload.size();
  // The length takes the shortest form that fits: 200 bytes are written as 126, 00, C8, and 70000
  // as 127 followed by 00 00 00 00 00 01 11 70.
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  out.append(payload);
  return out;
}

std::string ClosePayload(uint16_t code, std::string_view reason) {
  std::string out;
  out += static_cast<char>(code >> 8);
  out += static_cast<char>(code & 0xFF);
  // With the two code bytes this keeps the body within the 125 bytes a control frame may carry.
  out.append(reason.substr(0, 123));
  return out;
}

ParseError ReadFrame(std::string& buf, Frame& out, uint64_t max_payload) {
  if (buf.size() < 2) return ParseError::NeedMore;
  const auto b0 = static_cast<uint8_t>(buf[0]);
  const auto b1 = static_cast<uint8_t>(buf[1]);
  if (b0 & 0x70) return ParseError::ReservedBits;
  const uint8_t opcode = b0 & 0x0F;
  const bool control = opcode >= 8;
  if (!(opcode <= kBinary || (opcode >= kClose && opcode <= kPong))) return ParseError::BadOpcode;
  if (!(b1 & 0x80)) return ParseError::Unmasked;
  size_t pos = 2;
  uint64_t len = b1 & 0x7F;
  if (len == 126 || len == 127) {
    const size_t width = len == 126 ? 2 : 8;
    if (buf.size() < pos + width) return ParseError::NeedMore;
    len = 0;
    // Big-endian: 01 00 after a marker of 126 gives 256.
    for (size_t i = 0; i < width; ++i) len = (len << 8) | static_cast<uint8_t>(buf[pos + i]);
    pos += width;
  }
  const bool fin = b0 & 0x80;
  if (control && (!fin || len > 125)) return ParseError::BadControl;
  // Decided from the header alone, before the payload has arrived, so the caller need not buffer
  // an oversized frame to learn of it.
  if (len > max_payload) return ParseError::TooLarge;
  if (buf.size() < pos + 4 + len) return ParseError::NeedMore;
  const char* mask = buf.data() + pos;
  pos += 4;
  out.fin = fin;
  out.opcode = opcode;
  out.payload.assign(buf, pos, len);
  // mask points into buf, so unmasking has to finish before the erase below. The four mask bytes
  // repeat along the payload.
  for (size_t i = 0; i < len; ++i) out.payload[i] = static_cast<char>(out.payload[i] ^ mask[i % 4]);
  buf.erase(0, pos + len);
  return ParseError::None;
}

std::optional<Frame> MessageAssembler::Add(Frame f, bool& error) {
  error = false;
  // Passed on without touching open_ or pending_, so a ping between two fragments does not disturb
  // the message.
  if (f.opcode >= kClose) return f;
  const bool fin = f.fin;
  if (f.opcode == kContinuation) {
    if (!open_ || pending_.payload.size() + f.payload.size() > max_) {
      error = true;
      return std::nullopt;
    }
    pending_.payload += f.payload;
  } else {
    if (open_) {
      error = true;
      return std::nullopt;
    }
    pending_ = std::move(f);
    open_ = true;
  }
  if (!fin) return std::nullopt;
  open_ = false;
  // The first fragment came with fin unset. Text "Hel" followed by a final continuation "lo"
  // leaves as one text frame "Hello" with fin set.
  pending_.fin = true;
  return std::move(pending_);
}

}  // namespace pc::devnode::ws
