/*
 * Tests the binary message format and its gzip framing, both as exact bytes and as round trips. A
 * request or response is encoded as a stream of length-prefixed messages, a type description
 * followed by a value that refers to it, and the frame functions compress that stream. Some tests
 * compare the encoder with bytes written by hand, while others assemble streams piece by piece
 * with AppendUint and AppendInt, where the order of the calls is the format itself. The later
 * tests push sizes, counts and type numbers to their limits and check that failures to decompress
 * and failures to decode are reported under different codes.
 */
#include <gtest/gtest.h>

#include <climits>

#include "internal/interaction/gzip_compressor.h"
#include "internal/interaction/self_describing.h"
#include "internal/interaction/ws_frame.h"
#include "pkg/sdkerrs/sdkerrs.h"
#include "tools/frame_server/server_frame.h"

namespace pc::interaction {
namespace {

std::string Hex(std::string_view b) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  // The loop variable must be unsigned: with a signed char, byte FF would be -1 and the shift
  // would give a negative index into the digits.
  for (unsigned char c : b) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// "01 FF" → the bytes; a quoted run ("GeneralWsReq") stands for its letters.
std::string Bytes(std::string_view spec) {
  std::string out;
  for (size_t i = 0; i < spec.size();) {
    if (spec[i] == ' ') {
      ++i;
    } else if (spec[i] == '"') {
      // Spaces inside the quotes are kept as data, and each run needs its closing quote. The
      // length byte in front is written out by the caller, as in 0C before the 12 letters of
      // GeneralWsReq.
      size_t end = spec.find('"', i + 1);
      out.append(spec.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      // Takes exactly two digits, so a byte below 10 hex needs its leading zero.
      out.push_back(static_cast<char>(std::stoi(std::string(spec.substr(i, 2)), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// Unsigned values below 128 take one byte. Larger ones take a negated byte count and then the
// bytes, high one first: 256 needs two, so FE 01 00. Signed values are first shifted left by one,
// with the low bit marking a negative whose bits are inverted: 1003 becomes 2006, or 07 D6, and
// -64 becomes 63 * 2 + 1 = 127, which still fits in one byte.
TEST(Integers, Forms) {
  struct Case {
    bool is_signed;
    int64_t v;
    const char* hex;
  } cases[] = {
      {false, 127, "7F"}, {false, 128, "FF 80"}, {false, 256, "FE 01 00"}, {false, 1001, "FE 03 E9"},
      {true, 64, "FF 80"}, {true, -64, "7F"},   {true, 1003, "FE 07 D6"},  {true, 0, "00"},
      {true, -1, "01"},
  };
  for (auto& c : cases) {
    std::string out;
    if (c.is_signed) AppendInt(out, c.v);
    else AppendUint(out, static_cast<uint64_t>(c.v));
    EXPECT_EQ(Hex(out), c.hex) << c.v;
  }
}

// In the value, each field is preceded by its distance from the last field sent. After
// ReqIdentifier comes 02, which steps over the empty Token to SendID, and a final 00 closes the
// record. The description carries type number -64 (7F) and the value 64 (FF 80): the minus sign is
// what marks a description.
TEST(Envelope, MarkReadExampleIsByteExact) {
  GeneralWsReq req{ReqIdMarkRead, "", "u1", "op1", "u1_9", "main", "{}"};
  const std::string expected = Bytes(
      // The request's type description, 114 bytes with its length byte.
      "71 7F 03 01 01 0C \"GeneralWsReq\" 01 FF 80 00 01 07"
      " 01 0D \"ReqIdentifier\" 01 04 00"
      " 01 05 \"Token\" 01 0C 00"
      " 01 06 \"SendID\" 01 0C 00"
      " 01 0B \"OperationID\" 01 0C 00"
      " 01 07 \"MsgIncr\" 01 0C 00"
      " 01 07 \"SpaceId\" 01 0C 00"
      " 01 04 \"Data\" 01 0A 00"
      " 00 00"
      // The 33-byte value.
      " 20 FF 80 01 FE 07 D6 02 02 75 31 01 03 6F 70 31 01 04 75 31 5F 39 01 04 6D 61 69 6E 01 02 7B 7D 00");
  // Each message starts with a length that does not count itself: 71 hex is 113, so 114 bytes, and
  // 20 hex is 32, so 33 bytes.
  ASSERT_EQ(expected.size(), 147u);
  EXPECT_EQ(Hex(StreamEncoder().Encode(req)), Hex(expected));
}

TEST(Envelope, ServerStreamWrittenByHandDecodes) {
  // GeneralWsResp described as type 65 (118 bytes), then a push.
  const std::string stream = Bytes(
      "75 FF 81 03 01 01 0D \"GeneralWsResp\" 01 FF 82 00 01 07"
      " 01 0D \"ReqIdentifier\" 01 04 00"
      " 01 07 \"ErrCode\" 01 04 00"
      " 01 06 \"ErrMsg\" 01 0C 00"
      " 01 07 \"MsgIncr\" 01 0C 00"
      " 01 0B \"OperationID\" 01 0C 00"
      " 01 07 \"SpaceId\" 01 0C 00"
      " 01 04 \"Data\" 01 0A 00"
      " 00 00"
      // ReqIdentifier 2001, ErrCode -3, OperationID op9, SpaceId main, Data 01 02.
      " 18 FF 82 01 FE 0F A2 01 05 03 03 \"op9\" 01 04 \"main\" 01 02 01 02 00");
  // Lengths 75 and 18 hex are 117 and 24, plus one length byte each. In the value, FE 0F A2 is
  // 4002, halved to 2001, and 05 is -3. The step of 03 after ErrCode passes over the empty ErrMsg
  // and MsgIncr to reach OperationID.
  ASSERT_EQ(stream.size(), 118u + 25u);
  const GeneralWsResp want{ReqIdPushMsg, -3, "", "", "op9", "main", std::string("\1\2", 2)};

  GeneralWsResp back;
  ASSERT_EQ(StreamEncoder().Decode(stream, back), nullptr);
  EXPECT_EQ(back, want);
  // The same stream must give the same result through the full inbound path, which decompresses
  // the frame before decoding.
  auto frame = GzipCompressor().Compress(stream);
  ASSERT_TRUE(frame);
  auto decoded = DecodeResponseFrame(*frame);
  ASSERT_TRUE(decoded) << errs::Text(decoded.error());
  EXPECT_EQ(*decoded, want);
}

TEST(Envelope, ZeroFieldsAreLeftOut) {
  GeneralWsReq req{ReqIdSendMsg, "", "u1", "", "u1_1", "", "x"};
  std::string stream = StreamEncoder().Encode(req);
  GeneralWsReq back;
  ASSERT_EQ(DecodeRequestStream(stream, back), nullptr);
  EXPECT_EQ(back, req);
  // Value: type, delta 1 id, delta 2 SendID, delta 2 MsgIncr, delta 2 Data, end.
  EXPECT_EQ(Hex(stream.substr(114)), "14 FF 80 01 FE 07 D2 02 02 75 31 02 04 75 31 5F 31 02 01 78 00");
}

TEST(Envelope, ResponseRoundTripWithAnyTypeNumber) {
  // The explicit length keeps the leading zero byte, which would otherwise end the literal at
  // once.
  GeneralWsResp resp{ReqIdPushMsg, -3, "bad", "u1_2", "op", "s1", std::string("\0\1\2", 3)};
  // These numbers take one, two and three bytes when negated for the description: 7F, FF 81 and FE
  // 02 57. The reader must therefore link value and description by the number sent, not by a fixed
  // 64.
  for (int64_t type_number : {64, 65, 300}) {
    GeneralWsResp back;
    ASSERT_EQ(StreamEncoder().Decode(EncodeResponseStream(resp, type_number), back), nullptr);
    EXPECT_EQ(back, resp);
  }
}

// A response written by another writer: its own type numbers and field order, and an extra field
// holding a list of texts that the reader must skip.
std::string ForeignResponseStream(bool with_known_fields) {
  // The length goes in front, so a body has to be complete before it is passed here.
  auto message = [](std::string& out, const std::string& body) {
    AppendUint(out, body.size());
    out += body;
  };
  auto text = [](std::string& out, std::string_view t) {
    AppendUint(out, t.size());
    out += t;
  };
  std::string out, body;
  // Type 70: list of texts.
  AppendInt(body, -70);
  // Small numbers in front of the parts are steps again: from the start, 2 leads to a list
  // description and 3 to a record description. Each 0 closes the innermost open part, so one
  // missing 0 would shift the meaning of all that follows.
  AppendUint(body, 2);  // list description
  AppendUint(body, 1);  // common part
  AppendUint(body, 1);
  text(body, "tags");
  AppendUint(body, 1);
  AppendInt(body, 70);
  AppendUint(body, 0);
  AppendUint(body, 1);  // element type
  AppendInt(body, 6);
  AppendUint(body, 0);
  AppendUint(body, 0);
  message(out, body);

  // Type 71: record {Data bytes, Tags list, ReqIdentifier int} (or unrelated names).
  const char* names[3] = {"Data", "Tags", "ReqIdentifier"};
  // Tags keeps its name but matches nothing in GeneralWsResp, so with the other two renamed no
  // field is shared.
  if (!with_known_fields) names[0] = "Foo", names[2] = "Bar";
  // Field types by number: 5 is bytes, 2 is a signed integer, and 70 refers to the list described
  // above.
  const int64_t kinds[3] = {5, 70, 2};
  body.clear();
  AppendInt(body, -71);
  AppendUint(body, 3);
  AppendUint(body, 1);
  AppendUint(body, 1);
  text(body, "Whatever");
  AppendUint(body, 1);
  AppendInt(body, 71);
  AppendUint(body, 0);
  AppendUint(body, 1);
  AppendUint(body, 3);
  for (int i = 0; i < 3; ++i) {
    AppendUint(body, 1);
    text(body, names[i]);
    AppendUint(body, 1);
    AppendInt(body, kinds[i]);
    AppendUint(body, 0);
  }
  AppendUint(body, 0);
  AppendUint(body, 0);
  message(out, body);

  // The value follows the foreign field order, so Data arrives before ReqIdentifier. The reader
  // has to consume the count and both texts of Tags exactly, or it would take leftover tag bytes
  // for the step to ReqIdentifier.
  body.clear();
  AppendInt(body, 71);
  AppendUint(body, 1);
  text(body, "payload");
  AppendUint(body, 1);
  AppendUint(body, 2);  // two tags
  text(body, "a");
  text(body, "bb");
  AppendUint(body, 1);
  AppendInt(body, 2002);
  AppendUint(body, 0);
  message(out, body);
  return out;
}

TEST(Envelope, FieldsMatchedByNameExtraOnesDropped) {
  GeneralWsResp back;
  ASSERT_EQ(StreamEncoder().Decode(ForeignResponseStream(true), back), nullptr);
  EXPECT_EQ(back.ReqIdentifier, 2002);
  EXPECT_EQ(back.ErrCode, 0);  // absent → zero
  EXPECT_EQ(back.Data, "payload");
}

TEST(Envelope, DecodeFailures) {
  GeneralWsResp back;
  EXPECT_NE(StreamEncoder().Decode(ForeignResponseStream(false), back), nullptr);  // no shared field

  // The name matches a response field but the kind does not: ErrCode is an integer there, so a
  // text must be refused rather than converted.
  static const FieldDesc wrong_kind[] = {{"ErrCode", FieldKind::Text}};
  std::string s;
  EncodeRecordStream({"R", wrong_kind}, 64, std::vector<FieldValue>{std::string("x")}, s);
  EXPECT_NE(StreamEncoder().Decode(s, back), nullptr);

  std::string full = EncodeResponseStream(GeneralWsResp{ReqIdPushMsg, 0, "", "", "", "s", "data"});
  // The cuts leave a lone length byte, a partial description, and a stream lacking just the 00
  // that closes the value.
  for (size_t cut : {size_t{1}, size_t{50}, full.size() - 1}) {
    EXPECT_NE(StreamEncoder().Decode(full.substr(0, cut), back), nullptr) << cut;
  }
  EXPECT_NE(StreamEncoder().Decode("", back), nullptr);
}

TEST(Frame, GzipMemberShape) {
  auto frame = EncodeRequestFrame(GeneralWsReq{ReqIdMarkRead, "", "u1", "op1", "u1_9", "main", "{}"});
  ASSERT_TRUE(frame);
  // A gzip member has a 10-byte header and an 8-byte trailer, so 18 bytes is a floor even before
  // the compressed data.
  ASSERT_GE(frame->size(), 18u);
  EXPECT_EQ(Hex(frame->substr(0, 8)), "1F 8B 08 00 00 00 00 00");  // no name, MTIME 0
  auto raw = GzipCompressor().DeCompress(*frame);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 147u);
}

TEST(Frame, InboundErrorsCarryTheirCodes) {
  auto not_gzip = DecodeResponseFrame("plain bytes here");
  ASSERT_FALSE(not_gzip);
  EXPECT_TRUE(errs::Is(not_gzip.error(), sdkerrs::ErrMsgDecompression()));

  auto gz_garbage = GzipCompressor().Compress("not a stream");
  ASSERT_TRUE(gz_garbage);
  auto bad_stream = DecodeResponseFrame(*gz_garbage);
  ASSERT_FALSE(bad_stream);
  EXPECT_TRUE(errs::Is(bad_stream.error(), sdkerrs::ErrMsgDecodeBinaryWs()));

  auto truncated = EncodeResponseFrame(GeneralWsResp{ReqIdPushMsg, 0, "", "", "", "s", "d"});
  ASSERT_TRUE(truncated);
  // Nine bytes remove the 8-byte gzip trailer and the last byte of compressed data, so the failure
  // comes from decompression and the stream decoder is not the one to report it.
  auto cut = DecodeResponseFrame(truncated->substr(0, truncated->size() - 9));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(errs::Is(cut.error(), sdkerrs::ErrMsgDecompression()));

  auto ok = DecodeResponseFrame(*truncated);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->SpaceId, "s");
}

TEST(Frame, InflatedSizeIsCapped) {
  std::string big(kMaxInflatedFrameBytes + 1, 'a');
  auto gz = GzipCompressor().Compress(big);
  ASSERT_TRUE(gz);
  // The compressed frame stays under 1 MiB, which shows that the refusal below depends on the
  // inflated size and not on what was received.
  EXPECT_LT(gz->size(), 1u << 20);
  auto r = DecodeResponseFrame(*gz);
  ASSERT_FALSE(r);
  EXPECT_TRUE(errs::Is(r.error(), sdkerrs::ErrMsgDecompression()));
  // Exactly the limit is still accepted; the bound is inclusive.
  std::string fits(kMaxInflatedFrameBytes, 'a');
  EXPECT_TRUE(GzipCompressor().DecompressWithPool(*GzipCompressor().CompressWithPool(fits)));
}

// Streams of hostile shapes, built part by part: a record description as type 64 (its name, then
// its fields), optional extra descriptions before it, and a value setting ReqIdentifier.
struct Shape {
  std::string record_name = "R";
  // ReqIdentifier must stay first, because the value written by StreamOf sets the first field.
  // Kind 2 is a signed integer.
  std::vector<std::pair<std::string, int64_t>> fields = {{"ReqIdentifier", 2}};
  int extra_descriptions = 0;
};

void AppendText(std::string& out, std::string_view t) {
  AppendUint(out, t.size());
  out += t;
}

void AppendMessage(std::string& out, const std::string& body) {
  AppendUint(out, body.size());
  out += body;
}

std::string StreamOf(const Shape& shape) {
  std::string out, body;
  for (int i = 0; i < shape.extra_descriptions; ++i) {
    body.clear();
    // Numbers count up from 100, so each list has its own and none collides with the record's 64.
    AppendInt(body, -(100 + i));
    AppendUint(body, 2);  // list description
    AppendUint(body, 1);  // common part: name
    AppendUint(body, 1);
    AppendText(body, "L");
    AppendUint(body, 0);
    AppendUint(body, 1);  // element type
    AppendInt(body, 2);
    AppendUint(body, 0);
    AppendUint(body, 0);
    AppendMessage(out, body);
  }
  body.clear();
  AppendInt(body, -64);
  AppendUint(body, 3);  // record description
  AppendUint(body, 1);
  AppendUint(body, 1);
  AppendText(body, shape.record_name);
  AppendUint(body, 0);
  AppendUint(body, 1);
  AppendUint(body, shape.fields.size());
  for (const auto& [name, kind] : shape.fields) {
    AppendUint(body, 1);
    AppendText(body, name);
    AppendUint(body, 1);
    AppendInt(body, kind);
    AppendUint(body, 0);
  }
  AppendUint(body, 0);
  AppendUint(body, 0);
  AppendMessage(out, body);

  body.clear();
  AppendInt(body, 64);
  // A step of 1 from the start selects the first field. The others are left out of the value, so
  // only their descriptions put load on the decoder.
  AppendUint(body, 1);
  AppendInt(body, ReqIdPushMsg);
  AppendUint(body, 0);
  AppendMessage(out, body);
  return out;
}

// The count includes the initial ReqIdentifier: n = 3 gives ReqIdentifier, f1 and f2. The added
// fields are texts (6) whose names are unknown to the reader.
Shape WithFields(size_t n) {
  Shape s;
  for (size_t i = s.fields.size(); i < n; ++i) s.fields.emplace_back("f" + std::to_string(i), 6);
  return s;
}

TEST(DecoderLimits, AcceptUpToTheBoundAndRefuseOneMore) {
  Shape long_field_name;
  long_field_name.fields.emplace_back(std::string(kMaxNameBytes + 1, 'n'), 6);
  Shape descriptions_at_bound, descriptions_over;
  // The record's own description counts towards the limit too, hence one fewer extra here.
  descriptions_at_bound.extra_descriptions = kMaxTypeDescriptions - 1;
  descriptions_over.extra_descriptions = kMaxTypeDescriptions;
  Shape record_name_at_bound, record_name_over;
  record_name_at_bound.record_name = std::string(kMaxNameBytes, 'r');
  record_name_over.record_name = std::string(kMaxNameBytes + 1, 'r');

  struct Case {
    const char* what;
    Shape shape;
    bool decodes;
  } cases[] = {
      {"fields at the bound", WithFields(kMaxRecordFields), true},
      {"one field more", WithFields(kMaxRecordFields + 1), false},
      {"descriptions at the bound", descriptions_at_bound, true},
      {"one description more", descriptions_over, false},
      {"record name at the bound", record_name_at_bound, true},
      {"record name one byte longer", record_name_over, false},
      {"field name one byte longer", long_field_name, false},
  };
  for (const Case& c : cases) {
    auto frame = GzipCompressor().Compress(StreamOf(c.shape));
    ASSERT_TRUE(frame);
    auto got = DecodeResponseFrame(*frame);
    EXPECT_EQ(got.has_value(), c.decodes) << c.what;
    // Checking the value as well proves that an accepted stream was read through to its end and
    // not merely tolerated.
    if (got) EXPECT_EQ(got->ReqIdentifier, ReqIdPushMsg) << c.what;
    else EXPECT_TRUE(errs::Is(got.error(), sdkerrs::ErrMsgDecodeBinaryWs())) << c.what;
  }
}

TEST(DecoderLimits, CraftedDescriptionIsRefusedBeforeItsEntriesAreStored) {
  // One record description announcing ReqIdentifier and then 16.7 million one-byte field
  // entries, and a value: decodable if every entry were read, a few kilobytes once compressed.
  constexpr uint64_t kEntries = 0xFF0000;
  std::string body;
  AppendInt(body, -64);
  AppendUint(body, 3);
  AppendUint(body, 1);
  AppendUint(body, 1);
  AppendText(body, "R");
  AppendUint(body, 0);
  AppendUint(body, 1);
  // The announced count includes ReqIdentifier, so it agrees with the entries that follow and the
  // stream is not refused for being cut short.
  AppendUint(body, kEntries + 1);
  AppendUint(body, 1);
  AppendText(body, "ReqIdentifier");
  AppendUint(body, 1);
  AppendInt(body, 2);
  AppendUint(body, 0);
  // A single 0 closes a field description before any part is set, which makes one byte the
  // smallest possible entry.
  body.append(kEntries, '\0');  // an empty field description
  AppendUint(body, 0);
  AppendUint(body, 0);
  std::string stream;
  AppendMessage(stream, body);
  body.clear();
  AppendInt(body, 64);
  AppendUint(body, 1);
  AppendInt(body, ReqIdPushMsg);
  AppendUint(body, 0);
  AppendMessage(stream, body);
  // The stream has to stay under the inflation limit, otherwise decompression would refuse it
  // first and the decoder's own bound would go untested.
  ASSERT_LT(stream.size(), kMaxInflatedFrameBytes);

  auto frame = GzipCompressor().Compress(stream);
  ASSERT_TRUE(frame);
  EXPECT_LT(frame->size(), 64u << 10);
  auto got = DecodeResponseFrame(*frame);
  ASSERT_FALSE(got);
  EXPECT_TRUE(errs::Is(got.error(), sdkerrs::ErrMsgDecodeBinaryWs()));
}

TEST(DecoderLimits, MalformedTypeNumbersFail) {
  auto with_first_type = [](int64_t type) {
    std::string body, out;
    AppendInt(body, type);
    AppendUint(body, 0);
    AppendMessage(out, body);
    return out;
  };
  // Negative numbers announce a description, and INT64_MIN has no positive counterpart in 64 bits,
  // so a reader cannot simply negate it. -1 and -63 would describe types below 64, the lowest
  // number the encoders here use. 64 and INT64_MAX announce values whose type was never described.
  for (int64_t type : {INT64_MIN, INT64_MIN + 1, int64_t{-1}, int64_t{-63}, int64_t{64}, INT64_MAX}) {
    GeneralWsResp back;
    EXPECT_NE(StreamEncoder().Decode(with_first_type(type), back), nullptr) << type;
  }
}

TEST(Frame, CodedErrorsCarryTheCauseWithoutItsStack) {
  auto valid = EncodeResponseFrame(GeneralWsResp{ReqIdPushMsg, 0, "", "", "", "s", "d"});
  ASSERT_TRUE(valid);
  auto too_large = GzipCompressor().Compress(std::string(kMaxInflatedFrameBytes + 1, 'a'));
  auto not_a_stream = GzipCompressor().Compress("not a stream");
  // Both frames are dereferenced while the table is built, so they have to be checked before it.
  ASSERT_TRUE(too_large && not_a_stream);

  struct Case {
    std::string frame;
    int64_t code;
    const char* detail;  // the start of the coded error's detail
  } cases[] = {
      {"plain bytes here", 10201, "NewReader failed"},
      {valid->substr(0, valid->size() - 9), 10201, "ReadAll failed, error=unexpected EOF"},
      {*too_large, 10201, "ReadAll failed, error=frame inflates past the size limit"},
      {*not_a_stream, 10202, "decode stream: "},
  };
  for (const Case& c : cases) {
    auto got = DecodeResponseFrame(c.frame);
    ASSERT_FALSE(got) << c.detail;
    auto coded = errs::AsCodeError(got.error());
    ASSERT_NE(coded, nullptr) << c.detail;
    EXPECT_EQ(coded->Code(), c.code) << c.detail;
    EXPECT_TRUE(coded->Detail().starts_with(c.detail)) << coded->Detail();
    // The cause is to appear as plain text only; the test takes an arrow in the detail as the sign
    // that a stack came along.
    EXPECT_EQ(coded->Detail().find(" -> "), std::string::npos) << coded->Detail();
  }
}

TEST(ServerFrame, RequestsRoundTripAndFailuresCarryTheirCodes) {
  // Data holds a zero byte and FF, so the round trip fails if any step treats it as a terminated
  // string or as text.
  GeneralWsReq req{ReqIdSendMsg, "", "u1", "op1", "u1_3", "s1", std::string("\0\xff", 2)};
  auto frame = EncodeRequestFrame(req);
  ASSERT_TRUE(frame);
  auto back = DecodeRequestFrame(*frame);
  ASSERT_TRUE(back) << errs::Text(back.error());
  EXPECT_EQ(*back, req);

  // The request side separates the same two stages as the response side: input that is not gzip
  // fails in decompression, while valid gzip around a bad stream fails in decoding.
  auto not_gzip = DecodeRequestFrame("plain bytes");
  ASSERT_FALSE(not_gzip);
  EXPECT_TRUE(errs::Is(not_gzip.error(), sdkerrs::ErrMsgDecompression()));
  auto gz_garbage = GzipCompressor().Compress("not a stream");
  ASSERT_TRUE(gz_garbage);
  auto bad_stream = DecodeRequestFrame(*gz_garbage);
  ASSERT_FALSE(bad_stream);
  EXPECT_TRUE(errs::Is(bad_stream.error(), sdkerrs::ErrMsgDecodeBinaryWs()));
}

}  // namespace
}  // namespace pc::interaction
