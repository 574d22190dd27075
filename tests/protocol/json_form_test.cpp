// The field-name JSON form and the binary-form edge cases that the reference comparison does not
// reach (presence of lists/bytes/wrappers, refusals, unknown fields).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocol/prototest/prototest.pb.h"
#include "protocol/runtime/codec.h"
#include "protocol/sdkws/sdkws.h"

namespace proto = pc::protocol;
using proto::prototest::Shapes;
using proto::sdkws::GroupInfoForSet;
using proto::sdkws::MsgData;

namespace {

// Uses EXPECT because ASSERT would need a function that returns void. After a failed write the
// test goes on with an empty text, and the error is read only in that case.
template <class T>
std::string Json(const T& rec) {
  auto j = proto::MarshalJSON(rec);
  EXPECT_TRUE(j.has_value()) << pc::errs::Text(j.error());
  return j.value_or("");
}

template <class T>
std::string Bin(const T& rec) {
  auto b = proto::Marshal(rec);
  EXPECT_TRUE(b.has_value()) << pc::errs::Text(b.error());
  return b.value_or("");
}

TEST(JsonForm, ZeroRecordWritesEveryKeyInDeclarationOrder) {
  // Unset lists, bytes and nested records are null, while plain numbers, texts and flags show
  // their zero values. Keys follow the declaration, so moving a field changes this text.
  EXPECT_EQ(Json(MsgData{}),
            R"({"sendID":"","recvID":"","groupID":"","clientMsgID":"","serverMsgID":"","senderPlatformID":0,)"
            R"("senderNickname":"","providerId":"","objectKey":"","msgKind":0,"crypt":0,"sessionType":0,)"
            R"("msgFrom":0,"contentType":0,"content":null,"tSeq":0,"uiSeq":0,"sendTime":0,"createTime":0,)"
            R"("status":0,"isRead":false,"offlinePushInfo":null,"atUserIDList":null,"attachedInfo":"",)"
            R"("ex":"","spaceId":""})");
}

TEST(JsonForm, ListAndBytesPresence) {
  // Both fields are present but hold nothing, a state that JSON keeps and the binary form loses.
  MsgData set_empty;
  set_empty.AtUserIDList.emplace();
  set_empty.Content.emplace();
  std::string j = Json(set_empty);
  EXPECT_NE(j.find(R"("atUserIDList":[])"), std::string::npos);
  EXPECT_NE(j.find(R"("content":"")"), std::string::npos);

  // Both states read back as holding no entries, and the presence survives.
  MsgData back;
  ASSERT_EQ(proto::UnmarshalJSON(j, back), nullptr);
  ASSERT_TRUE(back.AtUserIDList.has_value());
  EXPECT_TRUE(back.GetAtUserIDList().empty());
  EXPECT_TRUE(back.Content.has_value());
  // Reuses back, whose list and content are set at this point, so the nulls have to clear them and
  // not just leave a fresh record alone.
  ASSERT_EQ(proto::UnmarshalJSON(Json(MsgData{}), back), nullptr);
  EXPECT_FALSE(back.AtUserIDList.has_value());
  EXPECT_TRUE(back.GetAtUserIDList().empty());
  EXPECT_FALSE(back.Content.has_value());

  // In the binary form a set-but-empty list or byte string is absent and decodes unset.
  EXPECT_EQ(Bin(set_empty), "");
  MsgData from_bin;
  // 0x62 is field 12 with a length, (12 << 3) | 2, and the length is 0. Even an explicitly sent
  // empty value decodes as unset.
  ASSERT_EQ(proto::Unmarshal(std::string("\x62\x00", 2), from_bin), nullptr);
  EXPECT_FALSE(from_bin.Content.has_value());
}

TEST(JsonForm, MapsOmittedWhenEmptyAndSortedOtherwise) {
  MsgData m;
  EXPECT_EQ(Json(m).find("options"), std::string::npos);
  m.Options = {{"zeta", true}, {"alpha", false}};
  // The keys come out sorted although zeta was given first, and the map stands at its declared
  // place between its two neighbours.
  EXPECT_NE(Json(m).find(R"("isRead":false,"options":{"alpha":false,"zeta":true},"offlinePushInfo")"),
            std::string::npos);
}

TEST(JsonForm, Int64BeyondDoublePrecisionIsExact) {
  MsgData m;
  // This is 2^53 + 1, the first whole number a double cannot hold; a parser that went through
  // double would return 9007199254740992.
  m.TSeq = 9007199254740993LL;
  std::string j = Json(m);
  EXPECT_NE(j.find(R"("tSeq":9007199254740993)"), std::string::npos);
  MsgData back;
  ASSERT_EQ(proto::UnmarshalJSON(j, back), nullptr);
  EXPECT_EQ(back.TSeq, 9007199254740993LL);

  Shapes s;
  // Too large for a signed 64-bit value, so the unsigned path has to be separate from the signed
  // one.
  s.U64 = std::numeric_limits<uint64_t>::max();
  Shapes sb;
  ASSERT_EQ(proto::UnmarshalJSON(Json(s), sb), nullptr);
  EXPECT_EQ(sb.U64, std::numeric_limits<uint64_t>::max());
}

TEST(JsonForm, RefusedValuesFailTheWholeRecord) {
  struct Case {
    const char* json;
  } cases[] = {
      {R"({"tSeq":"9007199254740993"})"},   // quoted integer
      {R"({"tSeq":1.0})"},                  // fraction
      {R"({"tSeq":1e3})"},                  // exponent
      {R"({"sessionType":2147483648})"},    // out of int32 range
      {R"({"tSeq":9223372036854775808})"},  // out of int64 range
      {R"({"sendID":5})"},                  // number for text
      {R"({"isRead":1})"},                  // number for bool
      {R"({"atUserIDList":"a"})"},          // text for list
      {R"({"content":"***"})"},             // not base64
      {R"({"offlinePushInfo":[]})"},        // array for record
      {R"({"sendID":"a",})"},               // malformed JSON
      {R"({"sendID":"a"} x)"},              // trailing data
      {R"([])"},                            // not an object
  };
  for (const auto& c : cases) {
    MsgData m;
    // The marker shows that nothing is written on failure. The two rows that carry a valid sendID
    // of "a" before their error matter most, since a reader that filled the record as it went
    // would leave "a" behind.
    m.SendID = "keep";
    EXPECT_NE(proto::UnmarshalJSON(c.json, m), nullptr) << c.json;
    EXPECT_EQ(m.SendID, "keep") << "a failed read leaves the record alone: " << c.json;
  }
  Shapes s;
  EXPECT_NE(proto::UnmarshalJSON(R"({"u32":-1})", s), nullptr);
  // Minus zero is refused too, so for an unsigned field the sign counts and not just the value.
  EXPECT_NE(proto::UnmarshalJSON(R"({"u64":-0})", s), nullptr);
}

TEST(JsonForm, KeyMatchingAndNulls) {
  MsgData m;
  // The unknown key holds a nested object with a list, which must be skipped as a whole, and a
  // null for a number is accepted.
  ASSERT_EQ(proto::UnmarshalJSON(R"({"SENDID":"a","senderShowName":"x","unknown":{"deep":[1,2]},)"
                                 R"("sessionType":null,"atUserIDList":null})",
                                 m),
            nullptr);
  EXPECT_EQ(m.SendID, "a");             // letter case ignored when no exact match
  EXPECT_EQ(m.SenderNickname, "");      // the declared JSON name is not used
  EXPECT_FALSE(m.AtUserIDList.has_value());

  proto::sdkws::GroupRequest r;
  // The call succeeds and the field stays empty: a key that does not match the field name is
  // skipped like an unknown one and not reported.
  ASSERT_EQ(proto::UnmarshalJSON(R"({"handlerUserID":"h"})", r), nullptr);
  EXPECT_EQ(r.HandleUserID, "");
  proto::sdkws::RevokeMsgTips t;
  // The key has to follow the spelling of the field itself, so this one is skipped and the value
  // stays 0.
  ASSERT_EQ(proto::UnmarshalJSON(R"({"sessionType":101})", t), nullptr);
  EXPECT_EQ(t.SesstionType, 0);
}

TEST(Wrappers, PresentZeroAndAbsentInBothForms) {
  GroupInfoForSet g;
  EXPECT_EQ(Bin(g), "");
  EXPECT_NE(Json(g).find(R"("ex":null,"needVerification":null)"), std::string::npos);

  g.NeedVerification.Mut();  // present, holding 0
  g.Ex.Mut();                // present, holding ""
  // Tags 0x32 and 0x3a are fields 6 and 7, each with length 0. Ex comes first although it was set
  // last, so the order follows the field numbers and not the assignments.
  EXPECT_EQ(Bin(g), std::string("\x32\x00\x3a\x00", 4));
  EXPECT_NE(Json(g).find(R"("ex":"","needVerification":0,"lookMemberInfo":null)"), std::string::npos);

  GroupInfoForSet back;
  ASSERT_EQ(proto::Unmarshal(Bin(g), back), nullptr);
  EXPECT_TRUE(back.NeedVerification.has_value());
  ASSERT_EQ(proto::UnmarshalJSON(Json(g), back), nullptr);
  EXPECT_TRUE(back.Ex.has_value());
  EXPECT_FALSE(back.LookMemberInfo.has_value());
}

TEST(Wrappers, ReadingRules) {
  // Integer wrappers take a bare whole number, not an object, a quoted number or 5.0. The bool
  // wrapper also takes 0 and 1, but not 2. Too large a value fails for the double wrapper and
  // passes for the float one.
  struct Case {
    const char* json;
    bool ok;
  } cases[] = {
      {R"({"wi64":5})", true},         {R"({"wi64":{"value":5}})", false}, {R"({"wi64":"5"})", false},
      {R"({"wi32":2147483648})", false}, {R"({"wu32":-1})", false},        {R"({"wi64":5.0})", false},
      {R"({"wb":1})", true},           {R"({"wb":0})", true},               {R"({"wb":"true"})", false},
      {R"({"wb":true})", true},        {R"({"wb":2})", false},              {R"({"ws":5})", false},
      {R"({"wraw":"aGk="})", true},    {R"({"wraw":null})", true},          {R"({"wd":1e400})", false},
      {R"({"wd":-2.5e-3})", true},     {R"({"wf":1e300})", true},
  };
  for (const auto& c : cases) {
    Shapes s;
    EXPECT_EQ(proto::UnmarshalJSON(c.json, s) == nullptr, c.ok) << c.json;
  }
  Shapes s;
  ASSERT_EQ(proto::UnmarshalJSON(R"({"wb":1,"wraw":"aGk=","wi64":5})", s), nullptr);
  EXPECT_TRUE(s.Wb->Value);
  EXPECT_EQ(s.Wraw->GetValue(), "hi");
  EXPECT_EQ(s.Wi64->Value, 5);
  // Reads into the same record: 0 makes the flag present and false, while null removes the bytes
  // set by the read before.
  ASSERT_EQ(proto::UnmarshalJSON(R"({"wb":0,"wraw":null})", s), nullptr);
  EXPECT_FALSE(s.Wb->Value);
  EXPECT_FALSE(s.Wraw.has_value());

  auto err = proto::UnmarshalJSON(R"({"wraw":12})", s);
  ASSERT_NE(err, nullptr);
  // Compares the whole text, so nothing may be wrapped around this error on its way out.
  EXPECT_EQ(pc::errs::Text(err), "invalid bytes value");
}

TEST(Wrappers, FloatOverflowReadsInfinityAndThenFailsToWrite) {
  Shapes s;
  ASSERT_EQ(proto::UnmarshalJSON(R"({"wf":1e300})", s), nullptr);
  // 1e300 fits a double but exceeds the float range of about 3.4e38, so it turns into infinity,
  // which JSON has no number for.
  EXPECT_TRUE(std::isinf(s.Wf->Value) && s.Wf->Value > 0);
  EXPECT_FALSE(proto::MarshalJSON(s).has_value());
}

TEST(Wrappers, PlainDecimalWriting) {
  struct Case {
    double d;
    const char* text;
  } cases[] = {{1e21, "1000000000000000000000"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e-7, "0.0000001"}, {0, "0"}};
  for (const auto& c : cases) {
    Shapes s;
    s.Wd.Mut().Value = c.d;
    // The comma in the searched text marks the end of the number, so 0.1 would not match
    // 0.10000000149. No exponent is used, even for 1e21 and 1e-7.
    EXPECT_NE(Json(s).find(std::string("\"wd\":") + c.text + ","), std::string::npos) << c.text;
  }
  Shapes s;
  s.Wf.Mut().Value = 0.1f;  // the shortest text of the 32-bit value, not of its 64-bit widening
  EXPECT_NE(Json(s).find(R"("wf":0.1,)"), std::string::npos);
}

TEST(Binary, OptionalBoolAndUnknownFields) {
  Shapes s;
  s.SendMessage = false;
  // 0x58 is field 11 as a varint, 11 << 3, with value 0: a false that was set is still sent.
  EXPECT_EQ(Bin(s), std::string("\x58\x00", 2));
  EXPECT_NE(Json(s).find(R"("sendMessage":false)"), std::string::npos);
  EXPECT_FALSE(Shapes{}.GetSendMessage());

  // Field 5 is not used by GroupInfo: kept on decoding, written again on encoding.
  std::string wire("\x0a\x02g1\x28\x07\x2a\x01x", 9);
  proto::sdkws::GroupInfo g;
  ASSERT_EQ(proto::Unmarshal(wire, g), nullptr);
  EXPECT_EQ(g.GroupID, "g1");
  // Both pieces carry field number 5, first as the varint 7 (tag 0x28), then as a text of length 1
  // (tag 0x2a). They are kept as raw bytes in the order they arrived.
  EXPECT_EQ(g.unknownFields, std::string("\x28\x07\x2a\x01x", 5));
  EXPECT_EQ(Bin(g), wire);
  // The JSON form has no place for unknown fields, so a detour through JSON loses them.
  EXPECT_EQ(Json(g).find("\"5\""), std::string::npos);
}

TEST(Binary, InvalidUtf8AndMalformedInputFail) {
  MsgData m;
  // Neither 0xff nor 0xfe can occur in UTF-8, so the text is refused on writing as well as on
  // reading.
  m.SendID = std::string("\xff\xfe", 2);
  EXPECT_FALSE(proto::Marshal(m).has_value());
  MsgData out;
  EXPECT_NE(proto::Unmarshal(std::string("\x0a\x02\xff\xfe", 4), out), nullptr);
  EXPECT_EQ(proto::Unmarshal(std::string("\x62\x02\xff\xfe", 4), out), nullptr);  // bytes may hold anything
  // The literal is split because \x05ab would be read as one escape. The length says 5, but two
  // bytes follow.
  EXPECT_NE(proto::Unmarshal(std::string("\x0a\x05" "ab", 4), out), nullptr);      // length past the end
  // 0x0f is field 1 with wire type 7, which the format does not define.
  EXPECT_NE(proto::Unmarshal(std::string("\x0f", 1), out), nullptr);               // wire type 7
  // Every byte has the continuation bit set, and a varint may take at most ten bytes.
  EXPECT_NE(proto::Unmarshal(std::string(11, '\xff'), out), nullptr);              // overlong varint
}

TEST(JsonForm, InvalidUtf8FailsWithTheBinaryFormsError) {
  const std::string bad("a\xff", 2);
  // Builds a fresh record for each row and lets the given function spoil one place in it, so every
  // failure has a single cause.
  auto with = [](auto set) {
    Shapes s;
    set(s);
    return s;
  };
  struct Case {
    const char* where;
    Shapes rec;
  } cases[] = {
      {"text field", with([&](Shapes& s) { s.S = bad; })},
      {"list element", with([&](Shapes& s) { s.Strs = std::vector<std::string>{"ok", bad}; })},
      {"map key", with([&](Shapes& s) { s.StrMap = {{bad, "v"}}; })},
      {"map value", with([&](Shapes& s) { s.StrMap = {{"k", bad}}; })},
      {"nested record", with([&](Shapes& s) { s.Nested.Mut().V = bad; })},
      {"record in a map", with([&](Shapes& s) { s.InnerMap = {{"k", proto::prototest::Inner{}}}; s.InnerMap["k"].Name = bad; })},
      {"text wrapper", with([&](Shapes& s) { s.Ws.Mut().Value = bad; })},
  };
  for (const Case& c : cases) {
    auto bin = proto::Marshal(c.rec);
    auto json = proto::MarshalJSON(c.rec);
    ASSERT_FALSE(bin.has_value()) << c.where;
    ASSERT_FALSE(json.has_value()) << c.where << ": " << json.value_or("");
    // A caller sees the same text whichever form it writes, at each depth tried here.
    EXPECT_EQ(pc::errs::Text(json.error()), pc::errs::Text(bin.error())) << c.where;
  }

  // Byte strings hold anything: written in base64.
  Shapes raw;
  raw.Raw = bad;
  // Yf8= is base64 for the two bytes 0x61 0xff.
  EXPECT_NE(Json(raw).find(R"("raw":"Yf8=")"), std::string::npos);
}

TEST(Records, GettersOnAbsentRecordsAndStringForm) {
  proto::sdkws::FriendApplicationApprovedTips t;
  EXPECT_FALSE(t.GetRequest().has_value());
  // The getter of an absent record returns something that can still be followed with an arrow and
  // reads as defaults, so chained getters need no presence check.
  EXPECT_EQ(t.GetRequest()->GetFromUserID(), "");
  EXPECT_EQ(t.GetRequest()->GetHandleTime(), 0);

  MsgData m;
  m.SendID = "u1";
  m.ContentType = 101;
  m.OfflinePushInfo.Mut().Title = "t";
  // Only fields that were set appear, and the nested record stands in braces.
  EXPECT_EQ(m.String(), R"(sendID:"u1" contentType:101 offlinePushInfo:{title:"t"})");
  m.Reset();
  EXPECT_EQ(m, MsgData{});
}

}  // namespace
