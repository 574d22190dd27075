/*
 * Checks how the engine asks the node for a conversation's detail record, turns it into a local
 * row and uses its hash share to decrypt messages. getConversationFromServer returns a failed
 * request as an error, while fetchServerConversationForIncoming logs it and gives nothing. The two
 * hash share lookups read the stored row first and store what the server adds; the one for
 * incoming messages also remembers for a while that a record had none. decryptIncomingMsg builds
 * on that memory and asks again when a message does not decrypt. The tests script the node's
 * answers and count the requests it received.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "engine_fixture.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "protocol/sdkws/sdkws.h"

namespace pc::conversation_msg::testing {
namespace {

constexpr const char* kDetailPath = "/platform/space/conversation/detailGet";

class ServerDetailTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // The source is set for the whole process and not for one engine, so TearDown has to take it
    // back before other tests run.
    msgcrypt::SetMsgSecretSource([] { return std::string("configured-secret"); });
  }
  void TearDown() override {
    msgcrypt::SetMsgSecretSource(nullptr);
    EngineFixture::TearDown();
  }

  static vymodel::ConvVO Record(std::string space, int32_t type, std::string id, std::string hashShare = {}) {
    vymodel::ConvVO vo;
    vo.spaceId = std::move(space);
    vo.convType = type;
    vo.convId = std::move(id);
    // A name that the local rows of these tests are not given, so that a row can be recognised as
    // built from the server's record.
    vo.showName = "From server";
    vo.hashShare = std::move(hashShare);
    return vo;
  }
  // Counts under the full key: a request for the same conversation in another space does not show
  // up here.
  size_t Asked(const std::string& space, int32_t type, const std::string& id) {
    return node_->details().Requests(devnode::MakeConvKey(space, type, id));
  }
  // The bodies of the detail requests the node received.
  std::vector<nlohmann::json> DetailBodies() {
    std::vector<nlohmann::json> out;
    for (const auto& r : node_->log().Snapshot()) {
      if (r.path == kDetailPath) out.push_back(nlohmann::json::parse(r.body));
    }
    return out;
  }
  // A message of the conversation encrypted with `secret` (empty: the configured one).
  static protocol::sdkws::MsgData Encrypted(const std::string& secret) {
    protocol::sdkws::MsgData m;
    m.SessionType = 101;
    m.GroupID = "g1";
    m.SendID = "u2";
    m.ClientMsgID = "c1";
    m.Content = std::string(R"({"text":"hello"})");
    // Encrypts in place. The check is an EXPECT because gtest's ASSERT macros can only be used in
    // functions that return void.
    EXPECT_EQ(msgcrypt::EncryptMsgData(&m, secret), nullptr);
    return m;
  }
};

TEST_F(ServerDetailTest, MatchingRecordBecomesALocalRow) {
  node_->details().Set(Record(kSpace, 101, "g1", "hs"));
  auto row = engine->getConversationFromServer(Ctx(), kSpace, "g1", 101);
  ASSERT_TRUE(row) << errs::Text(row.error());
  // The result has two layers: the outer one says whether the request worked, the inner one
  // whether it brought a conversation.
  ASSERT_TRUE(*row);
  EXPECT_EQ((*row)->ShowName, "From server");
  EXPECT_EQ((*row)->HashShare, "hs");
  EXPECT_EQ(DetailBodies(), (std::vector<nlohmann::json>{{{"spaceId", "s1"}, {"convId", "g1"}, {"convType", 101}}}));
}

TEST_F(ServerDetailTest, AnswersForAnyTypeOrAnotherConversation) {
  // A record of type 0 is accepted for the type that was asked for. A record with another id and
  // an answer without data both count as "no such conversation", which is not an error.
  node_->details().Set(Record(kSpace, 101, "g1"), {devnode::DetailAnswer::Mode::TypeZero});
  node_->details().Set(Record(kSpace, 101, "g2"), {devnode::DetailAnswer::Mode::OtherConvId});
  node_->details().Set(Record(kSpace, 101, "g3"), {devnode::DetailAnswer::Mode::NullData});

  auto typeZero = engine->getConversationFromServer(Ctx(), kSpace, "g1", 101);
  ASSERT_TRUE(typeZero) << errs::Text(typeZero.error());
  EXPECT_TRUE(*typeZero);
  for (const char* id : {"g2", "g3", "unknown"}) {
    auto none = engine->getConversationFromServer(Ctx(), kSpace, id, 101);
    ASSERT_TRUE(none) << id << ": " << errs::Text(none.error());
    EXPECT_FALSE(*none) << id;
  }
}

TEST_F(ServerDetailTest, BlankSpaceFallsBackToTheBoundSpaceElseTheConfiguredOne) {
  (void)engine->getConversationFromServer(Ctx("op-1", "bound"), "  ", "g1", 101);
  (void)engine->getConversationFromServer(Ctx("op-2", "bound"), "given", "g1", 101);
  (void)engine->getConversationFromServer(Ctx("op-3"), "", "g1", 101);
  auto bodies = DetailBodies();
  ASSERT_EQ(bodies.size(), 3u);
  // A space of blanks counts as none, so the one bound to the context is used; in the second call
  // the given space wins over the bound one.
  EXPECT_EQ(bodies[0]["spaceId"], "bound");
  EXPECT_EQ(bodies[1]["spaceId"], "given");
  // Left out by the request; the HTTP client stamps the configured space.
  EXPECT_EQ(bodies[2]["spaceId"], "space-cfg");
}

TEST_F(ServerDetailTest, RequestFailureIsReturnedAndLoggedForIncoming) {
  node_->details().Set(Record(kSpace, 101, "g1"), {devnode::DetailAnswer::Mode::Error, 1234, "detail refused"});
  auto failed = engine->getConversationFromServer(Ctx(), kSpace, "g1", 101);
  ASSERT_FALSE(failed);
  ASSERT_TRUE(errs::AsCodeError(failed.error()));
  // The server's code survives in the returned error, so callers can tell refusals apart.
  EXPECT_EQ(errs::AsCodeError(failed.error())->Code(), 1234);

  auto incoming = Row(101, "g1");
  incoming.SpaceId = kSpace;
  // The same refusal gives no error here, only an empty result and one line at error level.
  EXPECT_FALSE(engine->fetchServerConversationForIncoming(Ctx(), &incoming));
  auto lines = Records("fetchServerConversationForIncoming");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, vylog::Level::Error);
  EXPECT_EQ(lines[0].fields.at("convId"), "g1");
  EXPECT_EQ(lines[0].fields.at("convType"), 101);
}

TEST_F(ServerDetailTest, IncomingRowsAreFetchedUnlessTheirIdIsBlank) {
  node_->details().Set(Record(kSpace, 100, "u2"));
  auto incoming = Row(100, "u2");
  incoming.SpaceId = kSpace;
  auto fetched = engine->fetchServerConversationForIncoming(Ctx(), &incoming);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->ShowName, "From server");

  // Neither a blank id nor a null row leads to a request, so the count below still holds just the
  // one for u2.
  auto blank = Row(100, "  ");
  EXPECT_FALSE(engine->fetchServerConversationForIncoming(Ctx(), &blank));
  EXPECT_FALSE(engine->fetchServerConversationForIncoming(Ctx(), nullptr));
  EXPECT_EQ(DetailBodies().size(), 1u);
}

TEST_F(ServerDetailTest, StoredHashShareIsUsedWithoutAsking) {
  auto row = Row(101, "g1");
  row.HashShare = " stored ";
  Store(row);
  // The server holds a different value, so an answer taken from there would be noticed.
  node_->details().Set(Record(kSpace, 101, "g1", "server"));
  EXPECT_EQ(engine->resolveHashShareByKey(Ctx(), 101, "g1"), "stored");
  EXPECT_EQ(engine->incomingHashShareByKey(Ctx(), 101, "g1"), "stored");
  EXPECT_EQ(Asked(kSpace, 101, "g1"), 0u);
}

TEST_F(ServerDetailTest, MissingHashShareIsFetchedAndStored) {
  Store(Row(101, "g1"));
  node_->details().Set(Record(kSpace, 101, "g1", "hs-1"));
  EXPECT_EQ(engine->resolveHashShareByKey(Ctx(), 101, "g1"), "hs-1");
  EXPECT_EQ(Stored(101, "g1").HashShare, "hs-1");
  // Answered from the row that the first call filled in, which is why the node is asked only once.
  EXPECT_EQ(engine->resolveHashShareByKey(Ctx(), 101, "g1"), "hs-1");
  EXPECT_EQ(Asked(kSpace, 101, "g1"), 1u);

  // A conversation that is not stored is not asked for.
  EXPECT_EQ(engine->resolveHashShareByKey(Ctx(), 101, "unknown"), "");
  EXPECT_EQ(Asked(kSpace, 101, "unknown"), 0u);
}

TEST_F(ServerDetailTest, FailedRequestGivesEmptyTextAndADebugLine) {
  Store(Row(101, "g1"));
  node_->details().Set(Record(kSpace, 101, "g1", "hs"), {devnode::DetailAnswer::Mode::Error, 500, "down"});
  EXPECT_EQ(engine->resolveHashShareByKey(Ctx(), 101, "g1"), "");
  auto lines = Records("resolveHashShare detailGet failed");
  ASSERT_EQ(lines.size(), 1u);
  // Logged at debug level, unlike the failed fetch for an incoming row. The stored hash share
  // stays empty, so a later call can ask again.
  EXPECT_EQ(lines[0].level, vylog::Level::Debug);
  EXPECT_EQ(lines[0].fields.at("convId"), "g1");
  EXPECT_EQ(Stored(101, "g1").HashShare, "");
}

TEST_F(ServerDetailTest, NeverEncryptedConversationsAreNotAskedFor) {
  // The rows are stored and the server has a hash share for each, so only the type can explain the
  // empty answer. The first entry spells out std::pair and the others take their type from it.
  for (auto [type, id] : {std::pair{201, "notification"}, {202, "announce"}, {999, "self_cmd_sync"}}) {
    Store(Row(type, id));
    node_->details().Set(Record(kSpace, type, id, "hs"));
    EXPECT_EQ(engine->resolveHashShareByKey(Ctx(), type, id), "") << type;
    EXPECT_EQ(engine->incomingHashShareByKey(Ctx(), type, id), "") << type;
    EXPECT_EQ(Asked(kSpace, type, id), 0u) << type;
  }
}

TEST_F(ServerDetailTest, IncomingPathTrustsAnAnswerWithoutHashShareForAMinute) {
  Store(Row(101, "g1"));
  node_->details().Set(Record(kSpace, 101, "g1"));
  EXPECT_EQ(engine->incomingHashShareByKey(Ctx(), 101, "g1"), "");
  EXPECT_EQ(engine->incomingHashShareByKey(Ctx(), 101, "g1"), "");
  EXPECT_EQ(Asked(kSpace, 101, "g1"), 1u);
  // One millisecond short of the limit the remembered answer still holds; the further millisecond
  // below reaches it exactly, and the server is asked again.
  clock->Advance(kNoHashShareMemory - std::chrono::milliseconds(1));
  EXPECT_EQ(engine->incomingHashShareByKey(Ctx(), 101, "g1"), "");
  EXPECT_EQ(Asked(kSpace, 101, "g1"), 1u);

  clock->Advance(std::chrono::milliseconds(1));
  node_->details().Set(Record(kSpace, 101, "g1", "hs-late"));
  EXPECT_EQ(engine->incomingHashShareByKey(Ctx(), 101, "g1"), "hs-late");
  EXPECT_EQ(Asked(kSpace, 101, "g1"), 2u);
  EXPECT_EQ(Stored(101, "g1").HashShare, "hs-late");

  // Sends ask every time.
  Store(Row(100, "u2"));
  node_->details().Set(Record(kSpace, 100, "u2"));
  // The memory belongs to the incoming lookup. This one asks whenever the row has no hash share,
  // so two calls make two requests.
  EXPECT_EQ(engine->resolveHashShareByKey(Ctx(), 100, "u2"), "");
  EXPECT_EQ(engine->resolveHashShareByKey(Ctx(), 100, "u2"), "");
  EXPECT_EQ(Asked(kSpace, 100, "u2"), 2u);
}

TEST_F(ServerDetailTest, FailuresAndAnswersWithoutRecordAreNeverTrusted) {
  Store(Row(101, "failing"));
  node_->details().Set(Record(kSpace, 101, "failing"), {devnode::DetailAnswer::Mode::Error, 500, "down"});
  Store(Row(200, "memos"));  // memos live in the space "main"
  node_->details().Set(Record("main", 200, "memos"), {devnode::DetailAnswer::Mode::NullData});
  // Two rounds show that nothing is remembered: a failed request or an answer without a record
  // says nothing about the hash share, unlike a record that came without one.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(engine->incomingHashShareByKey(Ctx(), 101, "failing"), "");
    EXPECT_EQ(engine->incomingHashShareByKey(Ctx(), 200, "memos"), "");
  }
  EXPECT_EQ(Asked(kSpace, 101, "failing"), 2u);
  EXPECT_EQ(Asked("main", 200, "memos"), 2u);
}

TEST_F(ServerDetailTest, UndecryptableMessageWhileTrustingNoHashShareAsksAgain) {
  Store(Row(101, "g1"));
  node_->details().Set(Record(kSpace, 101, "g1"));
  // This lookup does more than fetch an empty value: it makes the engine remember that the
  // conversation has no hash share, which is what allows the second question below.
  std::string hashShare = engine->incomingHashShareByKey(Ctx(), 101, "g1");
  ASSERT_EQ(hashShare, "");

  // Plain configured-secret messages decrypt without a question.
  auto plain = Encrypted("");
  EXPECT_EQ(engine->decryptIncomingMsg(Ctx(), 101, "g1", &hashShare, &plain), nullptr);
  EXPECT_EQ(*plain.Content, R"({"text":"hello"})");
  EXPECT_EQ(Asked(kSpace, 101, "g1"), 1u);

  // The server has given the conversation a hash share since.
  node_->details().Set(Record(kSpace, 101, "g1", "hs-new"));
  auto msg = Encrypted("hs-new");
  // The configured secret fails on this message while the remembered answer is in force, so the
  // server is asked again despite the minute not being over. The new value decrypts the message,
  // goes into the stored row and is written back through the pointer, ready for the caller's next
  // message.
  EXPECT_EQ(engine->decryptIncomingMsg(Ctx(), 101, "g1", &hashShare, &msg), nullptr);
  EXPECT_EQ(*msg.Content, R"({"text":"hello"})");
  EXPECT_EQ(msg.Crypt, 0);
  EXPECT_EQ(hashShare, "hs-new");
  EXPECT_EQ(Stored(101, "g1").HashShare, "hs-new");
  EXPECT_EQ(Asked(kSpace, 101, "g1"), 2u);
}

TEST_F(ServerDetailTest, UndecryptableMessageWithoutTrustedAnswerAsksNothing) {
  Store(Row(101, "g1"));
  node_->details().Set(Record(kSpace, 101, "g1", "hs"));
  std::string hashShare;  // never looked up
  auto msg = Encrypted("other-secret");
  const auto before = msg;
  // No lookup came before, so there is no remembered answer to doubt. The failure is returned at
  // once and the message keeps its encrypted content and all other fields.
  EXPECT_NE(engine->decryptIncomingMsg(Ctx(), 101, "g1", &hashShare, &msg), nullptr);
  EXPECT_EQ(msg, before);
  EXPECT_EQ(Asked(kSpace, 101, "g1"), 0u);

  // With a hash share in hand a failure is final too.
  hashShare = "hs";
  // The message was encrypted with "other-secret", so "hs" cannot open it, and a hash share that
  // is already known is not asked for again.
  EXPECT_NE(engine->decryptIncomingMsg(Ctx(), 101, "g1", &hashShare, &msg), nullptr);
  EXPECT_EQ(Asked(kSpace, 101, "g1"), 0u);
}

}  // namespace
}  // namespace pc::conversation_msg::testing
