#include <zlib.h>

#include <gtest/gtest.h>

#include "internal/interaction/gzip_compressor.h"
#include "internal/interaction/self_describing.h"
#include "internal/interaction/ws_frame.h"
#include "pkg/sdkerrs/sdkerrs.h"

namespace pc::interaction {
namespace {

std::string Hex(std::string_view b) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : b) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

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

TEST(Envelope, MarkReadExampleIsByteExact) {
  GeneralWsReq req{ReqIdMarkRead, "", "u1", "op1", "u1_9", "main", "{}"};
  std::string stream = StreamEncoder().Encode(req);
  ASSERT_EQ(stream.size(), 147u);
  std::string desc = stream.substr(0, 114);
  EXPECT_EQ(Hex(desc.substr(0, 6)), "71 7F 03 01 01 0C");
  EXPECT_EQ(desc.substr(6, 12), "GeneralWsReq");
  EXPECT_EQ(Hex(desc.substr(18, 5)), "01 FF 80 00 01");
  EXPECT_EQ(Hex(desc.substr(112)), "00 00");
  EXPECT_EQ(Hex(stream.substr(114)),
            "20 FF 80 01 FE 07 D6 02 02 75 31 01 03 6F 70 31 01 04 75 31 5F 39 01 04 6D 61 69 6E 01 02 7B 7D 00");
}

TEST(Envelope, ZeroFieldsAreLeftOut) {
  GeneralWsReq req{ReqIdSendMsg, "", "u1", "", "u1_1", "", "x"};
  std::string stream = StreamEncoder().Encode(req);
  GeneralWsReq back;
  ASSERT_EQ(StreamEncoder().Decode(stream, back), nullptr);
  EXPECT_EQ(back, req);
  // Value: type, delta 1 id, delta 2 SendID, delta 2 MsgIncr, delta 2 Data, end.
  EXPECT_EQ(Hex(stream.substr(114)), "14 FF 80 01 FE 07 D2 02 02 75 31 02 04 75 31 5F 31 02 01 78 00");
}

TEST(Envelope, ResponseRoundTripWithAnyTypeNumber) {
  GeneralWsResp resp{ReqIdPushMsg, -3, "bad", "u1_2", "op", "s1", std::string("\0\1\2", 3)};
  for (int64_t type_number : {64, 65, 300}) {
    GeneralWsResp back;
    ASSERT_EQ(StreamEncoder().Decode(StreamEncoder().Encode(resp, type_number), back), nullptr);
    EXPECT_EQ(back, resp);
  }
}

// A response written by another writer: its own type numbers and field order, and an extra field
// holding a list of texts that the reader must skip.
std::string ForeignResponseStream(bool with_known_fields) {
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
  if (!with_known_fields) names[0] = "Foo", names[2] = "Bar";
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

  static const FieldDesc wrong_kind[] = {{"ErrCode", FieldKind::Text}};
  std::string s;
  EncodeRecordStream({"R", wrong_kind}, 64, std::vector<FieldValue>{std::string("x")}, s);
  EXPECT_NE(StreamEncoder().Decode(s, back), nullptr);

  std::string full = StreamEncoder().Encode(GeneralWsResp{ReqIdPushMsg, 0, "", "", "", "s", "data"});
  for (size_t cut : {size_t{1}, size_t{50}, full.size() - 1}) {
    EXPECT_NE(StreamEncoder().Decode(full.substr(0, cut), back), nullptr) << cut;
  }
  EXPECT_NE(StreamEncoder().Decode("", back), nullptr);
}

TEST(Frame, GzipMemberShape) {
  auto frame = EncodeRequestFrame(GeneralWsReq{ReqIdMarkRead, "", "u1", "op1", "u1_9", "main", "{}"});
  ASSERT_TRUE(frame);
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
  EXPECT_LT(gz->size(), 1u << 20);
  auto r = DecodeResponseFrame(*gz);
  ASSERT_FALSE(r);
  EXPECT_TRUE(errs::Is(r.error(), sdkerrs::ErrMsgDecompression()));
  std::string fits(kMaxInflatedFrameBytes, 'a');
  EXPECT_TRUE(GzipCompressor().DecompressWithPool(*GzipCompressor().CompressWithPool(fits)));
}

}  // namespace
}  // namespace pc::interaction
