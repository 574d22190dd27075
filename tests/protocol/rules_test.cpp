// Validators, summaries, notification decoding, descriptors and the protocol constants.
#include <gtest/gtest.h>
#include <zlib.h>

#include "protocol/constant/constant.h"
#include "protocol/runtime/registry.h"
#include "protocol/sdkws/notification.h"
#include "protocol/sdkws/sdkws.h"
#include "protocol/util/datautil/datautil.h"

namespace proto = pc::protocol;
namespace sdkws = pc::protocol::sdkws;
namespace constant = pc::protocol::constant;

namespace {

// Several rows break two rules at once to fix the order. The first has neither sender nor content
// and must report the sender; the second has no content and also pairs 1400 with 101, and must
// report the content. The last row shows that session type 999 is not rejected when the content
// type is 101.
TEST(MsgDataCheck, RulesInOrder) {
  struct Case {
    const char* send_id;
    bool has_content;
    int32_t content_type, session_type;
    const char* want;  // "" for no error
  } cases[] = {
      {"", false, 101, 100, "sendID is empty"},
      {"u1", false, 1400, 101, "content is empty"},
      {"u1", true, 1400, 201, ""},
      {"u1", true, 1400, 100, "OA notification must use notification session type"},
      {"u1", true, 101, 999, ""},
  };
  for (const auto& c : cases) {
    sdkws::MsgData m;
    m.SendID = c.send_id;
    // Content is left unset otherwise, which is a different state from being set to an empty
    // string.
    if (c.has_content) m.Content = std::string("x");
    m.ContentType = c.content_type;
    m.SessionType = c.session_type;
    EXPECT_EQ(pc::errs::Text(m.Check()), c.want) << c.send_id << " " << c.content_type;
  }
  // A body set to empty passes only through the JSON form; the binary form drops it.
  sdkws::MsgData from_json, from_bin;
  ASSERT_EQ(proto::UnmarshalJSON(R"({"sendID":"u1","content":""})", from_json), nullptr);
  EXPECT_EQ(from_json.Check(), nullptr);
  // The length 6 is given because the bytes end in a zero, where a plain C string would stop. 0x0a
  // is field 1 with a length, here 2 for "u1"; 0x62 is 98 = 12 * 8 + 2, so field 12 with a length,
  // here 0.
  ASSERT_EQ(proto::Unmarshal(std::string("\x0a\x02u1\x62\x00", 6), from_bin), nullptr);
  EXPECT_EQ(pc::errs::Text(from_bin.Check()), "content is empty");
  EXPECT_EQ(pc::errs::AsCodeError(from_bin.Check()), nullptr);  // plain error, no code
}

// The page number is judged first: {0, 0} breaks both rules and reports pageNumber. Both values
// must be at least 1, and the largest int32 passes, so there is no upper limit. The static
// overload takes a pointer so that an absent record gets its own error.
TEST(RequestPaginationCheck, Rules) {
  EXPECT_EQ(pc::errs::Text(sdkws::RequestPagination::Check(nullptr)), "pagination is nil");
  struct Case {
    int32_t page, show;
    const char* want;
  } cases[] = {{0, 0, "pageNumber is invalid"}, {-1, 5, "pageNumber is invalid"}, {1, 0, "showNumber is invalid"},
               {1, 1, ""}, {2147483647, 2147483647, ""}};
  for (const auto& c : cases) {
    sdkws::RequestPagination p;
    p.PageNumber = c.page;
    p.ShowNumber = c.show;
    EXPECT_EQ(pc::errs::Text(p.Check()), c.want);
  }
}

// Up to 50 entries in each map the record itself is returned; above that, a short text with the
// count. MaxSeqs is looked at first, so 70 and 80 give "len is 70", while 10 and 60 fall through
// to MinSeqs and give "len is 60".
TEST(GetMaxSeqRespFormat, Threshold) {
  // The keys c0, c1 and so on are distinct, so each map ends up with exactly the requested size.
  auto fill = [](size_t max_n, size_t min_n) {
    sdkws::GetMaxSeqResp r;
    for (size_t i = 0; i < max_n; ++i) r.MaxSeqs["c" + std::to_string(i)] = 1;
    for (size_t i = 0; i < min_n; ++i) r.MinSeqs["c" + std::to_string(i)] = 1;
    return r;
  };
  auto text = [](const sdkws::GetMaxSeqResp& r) {
    auto f = r.Format();
    return std::holds_alternative<std::string>(f) ? std::get<std::string>(f) : std::string("<record>");
  };
  EXPECT_EQ(text(fill(50, 50)), "<record>");
  EXPECT_EQ(text(fill(51, 0)), "len is 51");
  EXPECT_EQ(text(fill(10, 60)), "len is 60");
  EXPECT_EQ(text(fill(70, 80)), "len is 70");
}

TEST(Notifications, TwoStepDecoding) {
  // The detail is a string that itself holds JSON, hence the escaped quotes. The envelope is read
  // first, then its detail is read into the record type chosen by the number, here
  // GroupDismissedTips for 1511.
  auto tips = sdkws::DecodeTips(1511, R"({"detail":"{\"group\":{\"groupID\":\"g1\"}}"})");
  ASSERT_TRUE(tips.has_value()) << pc::errs::Text(tips.error());
  const auto* dismissed = tips->As<sdkws::GroupDismissedTips>();
  ASSERT_NE(dismissed, nullptr);
  EXPECT_EQ(dismissed->Group->GroupID, "g1");
  EXPECT_EQ(dismissed->Group->MemberCount, 0u);
  auto group_json = proto::MarshalJSON(*dismissed->Group);
  ASSERT_TRUE(group_json.has_value());
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. It
  // also shows that empty strings are written and not left out.
  EXPECT_EQ(group_json->rfind(R"({"groupID":"g1","groupName":"","notification":"",)", 0), 0u);

  sdkws::BlackAddedTips black;
  ASSERT_EQ(sdkws::UnmarshalNotificationElem(
                R"({"detail":"{\"fromToUserID\":{\"fromUserID\":\"a\",\"toUserID\":\"b\"}}"})", black),
            nullptr);
  EXPECT_EQ(black.FromToUserID->FromUserID, "a");
  EXPECT_EQ(black.FromToUserID->ToUserID, "b");

  // The tips object without its envelope leaves an empty detail, which is no JSON text.
  auto err = sdkws::UnmarshalNotificationElem(R"({"fromToUserID":{"fromUserID":"a"}})", black);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(pc::errs::Text(err).find("json Unmarshal failed"), std::string::npos);

  // Envelope and detail are both valid JSON here, so the number 1521 alone causes the error.
  auto unknown = sdkws::DecodeTips(1521, R"({"detail":"{}"})");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(pc::errs::Text(unknown.error()).find("unknown tips type"), std::string::npos);

  // For 2001 the envelope itself is the result. Its detail is not parsed, so text that is not JSON
  // is accepted.
  auto business = sdkws::DecodeTips(2001, R"({"detail":"anything"})");
  ASSERT_TRUE(business.has_value());
  EXPECT_EQ(business->As<sdkws::NotificationElem>()->Detail, "anything");
}

TEST(Schema, EnumDescriptorAndRegistry) {
  EXPECT_EQ(sdkws::PullOrderMeta().Name(0), "PullOrderAsc");
  EXPECT_EQ(sdkws::PullOrderMeta().Name(1), "PullOrderDesc");
  // A number without a name is given back as its decimal digits.
  EXPECT_EQ(sdkws::PullOrderMeta().Name(2), "2");
  // Starts at a value that is not the expected one, so the 1 below must have been written by
  // Value.
  int32_t v = -1;
  EXPECT_TRUE(sdkws::PullOrderMeta().Value("PullOrderDesc", v));
  EXPECT_EQ(v, 1);

  const proto::MessageMeta* seqs = proto::FindMessage("ombrix.sdkws.seqs");
  ASSERT_NE(seqs, nullptr);
  // Pointer equality: the registry has to hand out the same Meta object as the type does, not an
  // equal copy.
  EXPECT_EQ(seqs, &sdkws::Seqs::Meta());
  EXPECT_EQ(proto::FindMessage("ombrix.protobuf.BytesValue"), &proto::wrapperspb::BytesValue::Meta());

  auto d = sdkws::MsgData::Descriptor();
  // A single entry is the position of a top-level message in its file. A nested message has a
  // further entry for its place inside the parent.
  EXPECT_EQ(d.path, std::vector<int>{14});
  EXPECT_EQ(&d.gzip_descriptor, &sdkws::GroupInfo::Descriptor().gzip_descriptor);  // made once
  // Gunzip gives back the serialised file descriptor.
  std::string out(64 * 1024, '\0');
  z_stream zs{};
  // 15 is the largest window size, and adding 16 makes zlib expect a gzip header and trailer
  // instead of its own format.
  ASSERT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(d.gzip_descriptor.data()));
  zs.avail_in = static_cast<uInt>(d.gzip_descriptor.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  ASSERT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  // Cuts off the unused zero bytes, which would otherwise make the comparison below fail.
  out.resize(zs.total_out);
  inflateEnd(&zs);
  EXPECT_EQ(out, sdkws::File()->raw_descriptor);
}

// Letters and digits of any script count. The fraction one half is a numeric character but not a
// decimal digit, so it is refused, as is the underscore.
TEST(DataUtil, IsAlphanumeric) {
  for (char32_t c : {U'a', U'Z', U'7', U'é', U'中'}) EXPECT_TRUE(proto::datautil::IsAlphanumeric(c)) << int(c);
  for (char32_t c : {U'_', U'-', U' ', U'½'}) EXPECT_FALSE(proto::datautil::IsAlphanumeric(c)) << int(c);
}

// The space is trimmed and put in front with a bar only if something remains: " s1\t" gives "s1|",
// three blanks give nothing. For type 100 the two identifiers are sorted, so u2 with u1 and u1
// with u2 both give u1_u2_100 and the two sides share one conversation. Types 101 and 202 leave
// the account out, so zz and u1 both get g7_101. An unlisted type such as -3 still keeps both
// identifiers.
TEST(Constant, ConvUniqueId) {
  struct Case {
    const char *space, *account, *conv;
    int32_t type;
    const char* want;
  } cases[] = {
      {"s1", "u2", "u1", 100, "s1|u1_u2_100"},
      {"", "u1", "g7", 101, "g7_101"},
      {"", "", "announce", 202, "announce_202"},
      {"s1", "u9", "memos", 200, "s1|memos_u9_200"},
      {"   ", "u1", "u2", 100, "u1_u2_100"},
      {" s1\t", "u1", "u2", 100, "s1|u1_u2_100"},
      {"s1", "u1", "u2", 100, "s1|u1_u2_100"},
      {"s1", "u2", "u1", 100, "s1|u1_u2_100"},
      {"", "zz", "g7", 101, "g7_101"},
      {"", "a", "b", -3, "a_b_-3"},
      {"", "same", "same", 100, "same_same_100"},
  };
  for (const auto& c : cases) EXPECT_EQ(constant::ConvUniqueId(c.space, c.account, c.conv, c.type), c.want);
}

TEST(Constant, PlatformTables) {
  EXPECT_EQ(constant::PlatformNameByID.size(), 12u);
  EXPECT_EQ(constant::PlatformNameByID.at(4), "OSX");
  EXPECT_EQ(constant::PlatformIDByName.at("HarmonyOS"), 11);
  // Names are matched with their case, and count looks a key up without the exception that at
  // throws for a missing one.
  EXPECT_EQ(constant::PlatformIDByName.count("osx"), 0u);
}

// Status 4 or 5 and session type 999 hide a message whatever its content. For content type 110 the
// customId decides: its key matches without case and its value is trimmed, but the value must then
// equal self_cmd_sync exactly. Content that is not JSON, or a customId that is a number, leaves
// the message visible, and for type 101 the content is not considered.
TEST(Constant, IsHistoryAppVisible) {
  struct Case {
    int32_t status, session, content_type;
    const char* content;
    bool visible;
  } cases[] = {
      {4, 100, 101, "", false},
      {5, 100, 101, "", false},
      {2, 999, 101, "", false},
      {2, 100, 110, R"({"customId":"  self_cmd_sync  "})", false},
      {2, 100, 110, R"({"CUSTOMID":"self_cmd_sync"})", false},
      {2, 100, 110, "not json", true},
      {2, 100, 110, R"({"customId":"SELF_CMD_SYNC"})", true},
      {2, 100, 110, R"({"customId":"self_cmd_syncx"})", true},
      {2, 100, 110, R"({"customId":5})", true},
      {2, 100, 101, R"({"customId":"self_cmd_sync"})", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(constant::IsHistoryAppVisible(c.status, c.session, c.content_type, c.content), c.visible) << c.content;
}

// The limit counts visible entries only, and hidden ones next to the kept entries stay. With true,
// counting runs from the front and stops before V3, the third visible one, so H2 is kept. With
// false it runs from the back and stops before V1, and the result keeps the page order. A limit of
// 0, or one above the number of visible entries, returns the page unchanged.
TEST(Constant, TrimHistoryToWant) {
  using L = std::vector<std::string>;
  auto visible = [](const std::string& s) { return s[0] == 'V'; };
  L page{"V1", "H1", "V2", "H2", "V3"};
  EXPECT_EQ(constant::TrimHistoryToWant(page, 2, visible, true), (L{"V1", "H1", "V2", "H2"}));
  EXPECT_EQ(constant::TrimHistoryToWant(page, 2, visible, false), (L{"H1", "V2", "H2", "V3"}));
  L tail{"V1", "V2", "H1", "H2"};
  EXPECT_EQ(constant::TrimHistoryToWant(tail, 2, visible, true), tail);
  EXPECT_EQ(constant::TrimHistoryToWant(tail, 5, visible, true), tail);
  EXPECT_EQ(constant::TrimHistoryToWant(tail, 0, visible, true), tail);
  EXPECT_EQ(constant::TrimHistoryToWant(L{}, 3, visible, false), L{});
  L hidden{"H1", "H2"};
  EXPECT_EQ(constant::TrimHistoryToWant(hidden, 1, visible, true), hidden);
  EXPECT_EQ(constant::TrimHistoryToWant(hidden, 1, visible, false), hidden);
}

}  // namespace
