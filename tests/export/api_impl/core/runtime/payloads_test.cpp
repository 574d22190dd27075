// The JSON work of the bridge: space stamping, the deleted and revoked notices, the group and
// friend readers.
#include <gtest/gtest.h>

#include "export/api_impl/core/runtime/bridge_payloads.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "listener_fakes.h"
#include "pkg/ccontext/notify_space.h"

namespace pc::api_impl::engine_runtime {
namespace {

// Stamping touches only JSON objects and writes the space with its outer blanks removed. A space
// already named in the payload wins, so "mine" stays, while an empty, blank or non-string value
// such as 7 counts as missing and is replaced. Arrays, broken text, the empty string and a blank
// space argument give back the input exactly as it came in.
TEST(StampJSONSpaceId, Table) {
  struct Case {
    const char* payload;
    const char* space;
    const char* want;
  };
  const Case cases[] = {
      {R"({"a":1})", "s1", R"({"a":1,"spaceId":"s1"})"},
      {R"({"spaceId":""})", " s1 ", R"({"spaceId":"s1"})"},
      {R"({"spaceId":"  "})", "s1", R"({"spaceId":"s1"})"},
      {R"({"spaceId":7})", "s1", R"({"spaceId":"s1"})"},
      {R"({"spaceId":"mine"})", "s1", R"({"spaceId":"mine"})"},
      // Numbers keep their exact text: beyond 64 bits, and decimals with trailing zeros.
      {R"({"big":123456789012345678901234,"f":1.10,"n":-0})", "s1",
       R"({"big":123456789012345678901234,"f":1.10,"n":-0,"spaceId":"s1"})"},
      // Keys come out in byte order.
      {R"({"z":1,"b":{"y":2,"x":1}})", "s1", R"({"b":{"y":2,"x":1},"spaceId":"s1","z":1})"},
      {R"({"a":1})", "  ", R"({"a":1})"},
      {R"([1,2])", "s1", R"([1,2])"},
      {R"(  {"a":1}  )", "s1", R"({"a":1,"spaceId":"s1"})"},
      {"not json", "s1", "not json"},
      {R"({"a":)", "s1", R"({"a":)"},
      {"", "s1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stampJSONSpaceId(c.payload, c.space), c.want) << c.payload;
}

// Memos end up in "main" even though both the message (s9) and the argument (s1) name another
// space. For other conversation types the argument is only a fallback: s9 is kept, and a blank
// value takes the trimmed s1.
TEST(EnsureMessageSpaceIdFrom, MemosAlwaysMainOthersKeepTheirs) {
  vymodel::Message memo;
  memo.convType = kConvTypeMemos;
  memo.spaceId = "s9";
  ensureMessageSpaceIdFrom(memo, "s1");
  EXPECT_EQ(memo.spaceId, "main");

  vymodel::Message own;
  own.convType = 100;
  own.spaceId = "s9";
  ensureMessageSpaceIdFrom(own, "s1");
  EXPECT_EQ(own.spaceId, "s9");

  vymodel::Message blank;
  blank.convType = 101;
  blank.spaceId = " ";
  ensureMessageSpaceIdFrom(blank, " s1 ");
  EXPECT_EQ(blank.spaceId, "s1");

  vymodel::Message bound;
  bound.convType = 100;
  {
    // ensureMessageSpaceId takes no space argument, so s4 can reach the message only through this
    // binding. The call must stay inside the block, while the binding is alive.
    ccontext::NotifySpaceBinding b("s4");
    ensureMessageSpaceId(bound);
  }
  EXPECT_EQ(bound.spaceId, "s4");
}

TEST(MarshalListenerPayload, InvalidTextIsEmptyObject) {
  EXPECT_EQ(marshalListenerPayload({{"b", 1}, {"a", "x"}}), R"({"a":"x","b":1})");
  // The bytes 0xff 0xfe are not valid UTF-8 and cannot be written as JSON text, so the whole
  // payload becomes an empty object and listeners still get something they can parse.
  EXPECT_EQ(marshalListenerPayload({{"bad", std::string("\xff\xfe")}}), "{}");
}

class NoticeMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core_ = listener_test::MakeCore("n1", "acc1");
    inst_ = core_->Inst();
  }
  // Neighbour seams outlive a single test, and the one set by StoreHolds captures this fixture, so
  // it must be removed before the fixture goes away.
  void TearDown() override { resetNeighbours(); }
  // An ASSERT in a helper returns from the helper only; the test body would go on after a failed
  // login.
  void SignEngineIn() { ASSERT_EQ(inst_->userCtx->Login(ccontext::Context::Background(), "acc1", "t"), nullptr); }
  // Makes the local store hold exactly one message. The message is captured by value, so the
  // caller's variable may change or go away afterwards.
  void StoreHolds(const vymodel::Message& m) {
    installNeighbour(&NeighbourSeams::lookupLocalMessage,
                     std::function([m, this](CoreInstance&, const std::string& node, int32_t type,
                                            const std::string& conv, const std::string& id)
                                       -> std::expected<vymodel::Message, errs::Error> {
                       // Recorded before the match is tried, so lookups that find nothing are
                       // listed too.
                       lookups_.push_back(node + "|" + std::to_string(type) + "|" + conv + "|" + id);
                       if (conv == m.convId && id == m.msgId && type == m.convType) return m;
                       return std::unexpected(errs::New("not found"));
                     }));
  }
  core::CorePtr core_;
  core::CoreInstancePtr inst_;
  // One "node|type|conversation|message" line per lookup, in call order.
  std::vector<std::string> lookups_;
};

// The engine is left signed out here, so the results are built from the notice alone. In the first
// row the empty clientMsgID falls back to msgId, " m2 " is trimmed to m2, and type 0 becomes 100.
// In the second row clientMsgID m1 wins over m2. A blank conversation, a missing message id, an
// array and plain garbage give no message.
TEST_F(NoticeMappingTest, DeletedNoticeMinimalRecordTable) {
  struct Case {
    const char* json;
    bool yields;
    const char* msgId;
    int32_t convType;
    const char* spaceId;
  };
  const Case cases[] = {
      {R"({"clientMsgID":"","msgId":" m2 ","convId":"c1","convType":0,"spaceId":" s1 "})", true, "m2", 100, "s1"},
      {R"({"clientMsgID":"m1","msgId":"m2","convId":"c1","convType":101})", true, "m1", 101, ""},
      {R"({"clientMsgID":"m1","convId":" "})", false, "", 0, ""},
      {R"({"convId":"c1"})", false, "", 0, ""},
      {R"(["m1"])", false, "", 0, ""},
      {"garbage", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    auto m = deletedPayloadToVYMessage(inst_.get(), c.json);
    ASSERT_EQ(m.has_value(), c.yields) << c.json;
    // The rejecting rows end here, because there is no message to look into.
    if (!m) continue;
    EXPECT_EQ(m->msgId, c.msgId);
    EXPECT_EQ(m->convId, "c1");
    EXPECT_EQ(m->convType, c.convType);
    EXPECT_EQ(m->spaceId, c.spaceId);
    EXPECT_EQ(m->nodeId, "n1");
    EXPECT_EQ(m->status, kMessageStatusDeleted);
  }
  EXPECT_TRUE(lookups_.empty()) << "no store lookup while the engine is not signed in";
}

TEST_F(NoticeMappingTest, DeletedNoticeOfStoredMessageUsesTheStoredOne) {
  vymodel::Message stored;
  stored.msgId = "m1";
  stored.convId = "c1";
  stored.convType = 100;
  stored.sender = "peer";
  StoreHolds(stored);
  SignEngineIn();
  // The notice carries no convType, yet the store is asked with type 100. The sender "peer" can
  // only come from the stored record, while the deleted status and the space s2 are laid over it.
  auto m = deletedPayloadToVYMessage(inst_.get(), R"({"msgId":"m1","convId":"c1","spaceId":"s2"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->sender, "peer");
  EXPECT_EQ(m->status, kMessageStatusDeleted);
  EXPECT_EQ(m->spaceId, "s2");
  EXPECT_EQ(lookups_, std::vector<std::string>{"n1|100|c1|m1"});

  // Not stored: the minimal record still reaches the host.
  auto missing = deletedPayloadToVYMessage(inst_.get(), R"({"msgId":"m9","convId":"c1"})");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->msgId, "m9");
  EXPECT_EQ(missing->sender, "");
}

// A revoked notice has no minimal form, unlike a deleted one: without a usable type and a stored
// match nothing is returned. Type 0 is refused here instead of being read as 100, and m2 fails
// because the store holds only m1.
TEST_F(NoticeMappingTest, RevokedNoticeNeedsTypeAndAStoredMessage) {
  vymodel::Message stored;
  stored.msgId = "m1";
  stored.convId = "c1";
  stored.convType = 101;
  StoreHolds(stored);
  SignEngineIn();
  EXPECT_FALSE(revokedPayloadToVYMessage(inst_.get(), R"({"clientMsgID":"m1","convId":"c1","convType":0})"));
  EXPECT_FALSE(revokedPayloadToVYMessage(inst_.get(), R"({"clientMsgID":"m2","convId":"c1","convType":101})"));
  EXPECT_FALSE(revokedPayloadToVYMessage(inst_.get(), R"({"clientMsgID":" ","convId":"c1","convType":101})"));
  EXPECT_FALSE(revokedPayloadToVYMessage(inst_.get(), "{"));
  auto m = revokedPayloadToVYMessage(inst_.get(), R"({"clientMsgID":" m1 ","convId":"c1","convType":101,"spaceId":"s3"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->spaceId, "s3");
  // The payload would match the stored message, so the null instance alone causes the empty
  // result.
  EXPECT_FALSE(revokedPayloadToVYMessage(nullptr, R"({"clientMsgID":"m1","convId":"c1","convType":101})"));
}

TEST(GroupAndFriendReaders, Table) {
  // An earlier spelling wins when it holds text, and g2 comes back trimmed. In the next line
  // groupID is empty, so the search moves on to GroupID and finds g3.
  EXPECT_EQ(parseGroupIDFromOmbrixJSON(R"({"groupId":" g2 ","GroupID":"g3"})"), "g2");
  EXPECT_EQ(parseGroupIDFromOmbrixJSON(R"({"groupID":"","GroupID":"g3"})"), "g3");
  EXPECT_EQ(parseGroupIDFromOmbrixJSON("[]"), "");
  // The preference is by key, not by position in the text: opUserId wins although ownerUserID
  // comes first.
  EXPECT_EQ(parseOperatorAccountIDFromOmbrixJSON(R"({"ownerUserID":"o","opUserId":"p"})"), "p");
  EXPECT_EQ(parseOperatorAccountIDFromOmbrixJSON(R"({"creatorUserId":"c"})"), "c");
  EXPECT_EQ(parseOperatorAccountIDFromOmbrixJSON("x"), "");
  // The status is compared as a number, so 2 and 2.0 both match while the string "2" does not.
  EXPECT_TRUE(isGroupDismissedFromOmbrixJSON(R"({"status":2})"));
  EXPECT_TRUE(isGroupDismissedFromOmbrixJSON(R"({"status":2.0})"));
  EXPECT_FALSE(isGroupDismissedFromOmbrixJSON(R"({"status":"2"})"));
  EXPECT_FALSE(isGroupDismissedFromOmbrixJSON(R"({"status":1})"));
  EXPECT_EQ(parseLocalFriendUserID(R"({"userID":" u1 "})"), "u1");
  EXPECT_EQ(parseLocalFriendUserID("nope"), "");
}

}  // namespace
}  // namespace pc::api_impl::engine_runtime
