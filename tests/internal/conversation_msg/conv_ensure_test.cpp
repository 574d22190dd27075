/*
 * Checks how the engine answers for a conversation it may not hold yet: from the local row if
 * there is one, otherwise from the server's detail answer, which is then stored as well. The
 * fixture's node plays the server. A test scripts the node's detail answers, calls the engine,
 * then reads the node's request log and the store to see what was asked and what was kept. The
 * last test needs neither and checks the identifier strings built for each session type.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "compat/vymodel/conversation.h"
#include "host_fixture.h"

namespace pc::conversation_msg::testing {
namespace {

constexpr const char* kEnsureDetailPath = "/platform/space/conversation/detailGet";

class EnsureTest : public HostFixture {
 protected:
  // Bound to the store's space, so the server is asked for the conversation the host shows.
  ccontext::ContextPtr Bound() { return Ctx("op-1", kSpace); }
  static vymodel::ConvVO Record(int32_t type, std::string id) {
    vymodel::ConvVO vo;
    vo.spaceId = kSpace;
    vo.convType = type;
    vo.convId = std::move(id);
    vo.showName = "From server";
    return vo;
  }
  // Parses the detail requests in log order and leaves other paths out. The log is not emptied, so
  // counts add up over a test.
  std::vector<nlohmann::json> DetailBodies() {
    std::vector<nlohmann::json> out;
    for (const auto& r : node_->log().Snapshot()) {
      if (r.path == kEnsureDetailPath) out.push_back(nlohmann::json::parse(r.body));
    }
    return out;
  }
  // Goes by the read giving no row for exactly this type and id, so a row kept under another type
  // is not seen here.
  bool NotStored(int32_t type, const std::string& id) { return !store->GetConversation(nullptr, id, type); }
};

TEST_F(EnsureTest, FixedTypesUseTheirOwnIdAndAnEmptyIdIsRefused) {
  auto memos = engine->GetOneConversation(Bound(), 200, "anything");
  ASSERT_FALSE(memos);
  EXPECT_TRUE(Says(memos.error(), "conversation not found")) << errs::Text(memos.error());
  // The answers are dropped because only the requests matter: whatever id is passed, each type
  // must ask for its own fixed one.
  for (auto [type, id] : {std::pair{201, ""}, {202, " x "}, {999, "y"}}) {
    (void)engine->GetOneConversation(Bound(), type, id);
  }
  auto bodies = DetailBodies();
  // One request for the memos call and one for each of the three types in the loop, in call order.
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[0], (nlohmann::json{{"spaceId", kSpace}, {"convId", "memos"}, {"convType", 200}}));
  EXPECT_EQ(bodies[1]["convId"], "notification");
  EXPECT_EQ(bodies[2]["convId"], "announce");
  EXPECT_EQ(bodies[3]["convId"], "self_cmd_sync");

  for (const char* id : {"", "   "}) {
    auto empty = engine->GetOneConversation(Bound(), 100, id);
    ASSERT_FALSE(empty);
    EXPECT_EQ(Code(empty.error()), 10002);
    EXPECT_TRUE(Says(empty.error(), "sourceID empty")) << errs::Text(empty.error());
  }
  // Still the four from above: a blank id of a single chat is refused before the server is asked.
  EXPECT_EQ(DetailBodies().size(), 4u);
}

TEST_F(EnsureTest, StoredRowIsAnsweredWithoutAskingTheServer) {
  auto row = Row(200, "memos");
  row.ShowName = "Notes";
  Store(row);
  auto got = engine->GetOneConversation(Bound(), 200, "ignored");
  ASSERT_TRUE(got) << errs::Text(got.error());
  EXPECT_EQ(got->ShowName, "Notes");
  Store(Row(100, "u2"));
  // The padded id finds the row stored as "u2", so the id is trimmed before the store is read.
  // Untrimmed, it would miss and show up as a detail request below.
  ASSERT_TRUE(engine->GetOneConversation(Bound(), 100, " u2 "));
  EXPECT_TRUE(DetailBodies().empty());
}

TEST_F(EnsureTest, ServerRowIsInsertedAndAnsweredOnlyWhenItIsTheWantedOne) {
  node_->details().Set(Record(101, "g1"));
  auto got = engine->GetOneConversation(Bound(), 101, "g1");
  ASSERT_TRUE(got) << errs::Text(got.error());
  EXPECT_EQ(got->ShowName, "From server");
  EXPECT_EQ(Stored(101, "g1").ShowName, "From server");

  // A record without a type is the wanted one whatever type was asked for.
  node_->details().Set(Record(100, "u2"), {devnode::DetailAnswer::Mode::TypeZero});
  auto typeZero = engine->GetOneConversation(Bound(), 100, "u2");
  ASSERT_TRUE(typeZero) << errs::Text(typeZero.error());
  EXPECT_EQ(typeZero->ConvType, 100);
  // The row is kept under the type that was asked for, 100, and not under the 0 the server sent.
  EXPECT_FALSE(NotStored(100, "u2"));
  EXPECT_TRUE(NotStored(0, "u2"));

  node_->details().Set(Record(100, "u3"), {devnode::DetailAnswer::Mode::OtherConvId});
  auto other = engine->GetOneConversation(Bound(), 100, "u3");
  ASSERT_FALSE(other);
  EXPECT_EQ(Code(other.error()), 10002);
  EXPECT_TRUE(Says(other.error(), "conversation not found")) << errs::Text(other.error());
  // Neither the wanted id nor the one the server answered with may leave a row behind.
  EXPECT_TRUE(NotStored(100, "u3"));
  EXPECT_TRUE(NotStored(100, "other-u3"));

  node_->details().Set(Record(100, "u4"), {devnode::DetailAnswer::Mode::Error, 1234, "detail refused"});
  auto failed = engine->GetOneConversation(Bound(), 100, "u4");
  ASSERT_FALSE(failed);
  // The server's own code reaches the caller, unlike the 10002 given for an answer about another
  // conversation.
  EXPECT_EQ(Code(failed.error()), 1234);
  EXPECT_TRUE(NotStored(100, "u4"));
}

TEST_F(EnsureTest, ConcurrentCallersForAServerOnlyConversationInsertItOnce) {
  // Both requests are answered only once both have arrived: both callers fetched before either
  // inserts.
  devnode::DetailAnswer held;
  // Without the hold, the first caller could insert before the second looks, and the second would
  // then find the row and never send a request.
  held.holdUntilRequests = 2;
  node_->details().Set(Record(101, "g1"), held);
  // Both start as errors, so a caller that never wrote its result fails the check below.
  Result<LocalConversation> results[2] = {std::unexpected(errs::New("not run")), std::unexpected(errs::New("not run"))};
  std::thread callers[2];
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value since the loop moves on while the thread runs. Each thread
    // writes its own element, and the results are read only after both joins.
    callers[i] = std::thread([&, i] { results[i] = engine->GetOneConversation(Bound(), 101, "g1"); });
  }
  for (auto& t : callers) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << errs::Text(r.error());
    EXPECT_EQ(r->ConvId, "g1");
    EXPECT_EQ(r->ShowName, "From server");
  }
  EXPECT_EQ(node_->details().Requests(devnode::MakeConvKey(kSpace, 101, "g1")), 2u);
  auto all = store->GetAllConversations(nullptr);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1u);
  // The record's text depends on how long the wait was, so both kinds are added up: two
  // acquisitions, however the threads were timed.
  EXPECT_EQ(Records("deadlock- convSyncMu acquired").size() + Records("deadlock- convSyncMu acquired slow").size(), 2u);
}

TEST_F(EnsureTest, UnsupportedTypeIsRefusedWithoutAnyLookup) {
  // With no store, 10002 for the type shows that the type is checked before the store is needed.
  engine->SetDataBase(nullptr);  // a lookup would fail differently
  for (int32_t type : {203, 0, 102, -1}) {
    auto refused = engine->EnsureLocalConversation(Bound(), type, "u2");
    ASSERT_FALSE(refused) << type;
    EXPECT_EQ(Code(refused.error()), 10002) << type;
    EXPECT_TRUE(Says(refused.error(), "unsupported sessionType")) << errs::Text(refused.error());
  }
  EXPECT_EQ(node_->log().Snapshot().size(), 0u);

  engine->SetDataBase(store);
  node_->details().Set(Record(100, "u2"));
  auto ensured = engine->EnsureLocalConversation(Bound(), 100, " u2 ");
  ASSERT_TRUE(ensured) << errs::Text(ensured.error());
  EXPECT_EQ(Stored(100, "u2").ShowName, "From server");
  // An empty id is fine for type 200, whose id is fixed. The call fails only because the node has
  // no memos record.
  auto memos = engine->EnsureLocalConversation(Bound(), 200, "");
  ASSERT_FALSE(memos);
  EXPECT_TRUE(Says(memos.error(), "conversation not found")) << errs::Text(memos.error());
}

// Expected strings start with the space and end with the type. For 200, 201 and 999 an empty id
// stands for the signed-in user u1, 202 ignores the id, and an unsupported type gives an empty
// string.
TEST_F(EnsureTest, ConversationIdBySessionType) {
  const struct {
    const char* id;
    int32_t type;
    const char* want;
  } cases[] = {
      {"u2", 100, "s1|u1_u2_100"},
      {"g1", 101, "s1|g1_101"},
      {"", 200, "s1|memos_u1_200"},        // the signed-in user's memos
      {" acc ", 200, "s1|acc_memos_200"},  // the given account's
      {"", 201, "s1|notification_u1_201"},
      {"zed", 201, "s1|notification_zed_201"},
      {"whoever", 202, "s1|announce_202"},
      {"", 999, "s1|self_cmd_sync_u1_999"},
      {"u2", 203, ""},
      {"u2", 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine->GetConversationIDBySessionType(c.id, c.type), c.want) << c.type << " " << c.id;
  }
}

}  // namespace
}  // namespace pc::conversation_msg::testing
