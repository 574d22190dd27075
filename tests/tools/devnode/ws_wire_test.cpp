/*
 * Checks the node's WebSocket framing on byte strings alone, without a connection. In one
 * direction ReadFrame takes a client's masked frame from the front of a buffer or names the reason
 * why it cannot, and MessageAssembler joins the fragments into whole messages. In the other
 * direction EncodeFrame and ClosePayload must give the exact bytes a client expects. ClientFrame
 * plays the client and can also build frames that break the protocol.
 */
#include <gtest/gtest.h>

#include "tools/devnode/ws_wire.h"

namespace pc::devnode::ws {
namespace {

// A client frame: masked with a fixed key.
std::string ClientFrame(uint8_t first_byte, std::string_view payload, bool masked = true) {
  // The first byte goes out as given, with the final flag and reserved bits, so a caller can make
  // bad frames: 0x82 is a complete binary frame, 0x09 a ping without its final flag.
  std::string out(1, static_cast<char>(first_byte));
  const uint8_t mask_bit = masked ? 0x80 : 0;
  // Lengths up to 125 fit into the second byte; 126 and 127 there announce a length of 2 or 8
  // bytes, highest byte first.
  if (payload.size() < 126) {
    out += static_cast<char>(mask_bit | payload.size());
  } else if (payload.size() <= 0xFFFF) {
    out += static_cast<char>(mask_bit | 126);
    out += static_cast<char>(payload.size() >> 8);
    out += static_cast<char>(payload.size() & 0xFF);
  } else {
    out += static_cast<char>(mask_bit | 127);
    for (int s = 56; s >= 0; s -= 8) out += static_cast<char>((uint64_t(payload.size()) >> s) & 0xFF);
  }
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  if (masked) out.append(key, 4);
  // Masking combines each byte with the key byte at its position modulo 4; the same step undoes
  // it.
  for (size_t i = 0; i < payload.size(); ++i) out += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return out;
}

TEST(WsWire, AcceptKeyOfTheProtocolExample) {
  EXPECT_EQ(AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsWire, ServerFramesUseTheShortestLength) {
  // The sizes lie on both sides of each change of length form. Heads with zero bytes are built
  // with an explicit length, because a plain literal would end at the first zero.
  struct Case {
    size_t size;
    std::string head;
  } cases[] = {{0, std::string("\x82\x00", 2)},
               {125, "\x82\x7d"},
               {126, std::string("\x82\x7e\x00\x7e", 4)},
               {65535, "\x82\x7e\xff\xff"},
               {65536, std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)}};
  for (const auto& c : cases) {
    std::string f = EncodeFrame(kBinary, std::string(c.size, 'x'));
    EXPECT_EQ(f.substr(0, c.head.size()), c.head) << c.size;
    EXPECT_EQ(f.size(), c.head.size() + c.size) << c.size;
  }
  // 1000 is 0x03E8, sent high byte first. The literal is split because the 'b' of "bye" would
  // otherwise be read as another hex digit of the escape.
  EXPECT_EQ(ClosePayload(1000, "bye"), std::string("\x03\xe8"
                                                   "bye",
                                                   5));
}

TEST(WsWire, ReadsMaskedFramesOfEveryLengthForm) {
  for (size_t size : {size_t{0}, size_t{5}, size_t{200}, size_t{70000}}) {
    std::string payload(size, '\0');
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(i * 7);
    // The bytes after the frame stand for the start of the next one: ReadFrame must remove its own
    // frame and leave them.
    std::string buf = ClientFrame(0x82, payload) + "rest";
    Frame f;
    ASSERT_EQ(ReadFrame(buf, f, 1 << 20), ParseError::None) << size;
    EXPECT_EQ(f.opcode, kBinary);
    EXPECT_TRUE(f.fin);
    EXPECT_EQ(f.payload, payload);
    EXPECT_EQ(buf, "rest");
  }
}

TEST(WsWire, RefusesWhatAClientMustNotSend) {
  // The whole partial-payload frame has 2 + 4 + 5 = 11 bytes, so cutting it at 8 leaves two bytes
  // of payload. The last row is one byte over the limit of 100.
  struct Case {
    const char* name;
    std::string bytes;
    ParseError want;
  } cases[] = {
      {"partial header", std::string("\x82", 1), ParseError::NeedMore},
      {"partial payload", ClientFrame(0x82, "hello").substr(0, 8), ParseError::NeedMore},
      {"unmasked", ClientFrame(0x82, "hi", false), ParseError::Unmasked},
      {"reserved bit", ClientFrame(0xC2, "hi"), ParseError::ReservedBits},
      {"unknown opcode", ClientFrame(0x83, "hi"), ParseError::BadOpcode},
      {"fragmented ping", ClientFrame(0x09, "hi"), ParseError::BadControl},
      {"long ping", ClientFrame(0x89, std::string(126, 'p')), ParseError::BadControl},
      {"over the limit", ClientFrame(0x82, std::string(101, 'x')), ParseError::TooLarge},
  };
  for (const auto& c : cases) {
    std::string buf = c.bytes;
    Frame f;
    EXPECT_EQ(ReadFrame(buf, f, 100), c.want) << c.name;
    if (c.want == ParseError::NeedMore) {
      // An incomplete frame must stay in the buffer untouched, so that the caller can append more
      // bytes and try again.
      EXPECT_EQ(buf, c.bytes) << c.name;
    }
  }
}

TEST(WsWire, FragmentsJoinAroundControlFrames) {
  MessageAssembler a(100);
  bool bad = false;
  EXPECT_FALSE(a.Add({false, kBinary, "ab"}, bad));
  // A control frame between fragments is handed out at once and leaves the message begun before it
  // as it was.
  auto ping = a.Add({true, kPing, "p"}, bad);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->opcode, kPing);
  EXPECT_FALSE(a.Add({false, kContinuation, "cd"}, bad));
  auto whole = a.Add({true, kContinuation, "ef"}, bad);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(bad);
  EXPECT_EQ(whole->opcode, kBinary);
  EXPECT_EQ(whole->payload, "abcdef");

  MessageAssembler b(4);
  b.Add({true, kContinuation, "x"}, bad);
  EXPECT_TRUE(bad) << "continuation without a start";
  b.Add({false, kText, "abc"}, bad);
  b.Add({false, kText, "d"}, bad);
  EXPECT_TRUE(bad) << "a new message inside one";
  // The limit applies to the joined message: 3 + 2 = 5 bytes exceed 4, although neither fragment
  // does.
  MessageAssembler c(4);
  c.Add({false, kBinary, "abc"}, bad);
  c.Add({true, kContinuation, "de"}, bad);
  EXPECT_TRUE(bad) << "over the message limit";
}

}  // namespace
}  // namespace pc::devnode::ws
