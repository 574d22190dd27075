/*
 * Checks two steps that prepare message rows: the repair that renames a duplicate or deleted row
 * in place and hides it, and the filling in of sender names and avatars for display. The repair
 * tests pass a row and, for duplicates, the earlier row it clashes with, then look at the new
 * client id and status. The display tests build a second engine around a user object of their own,
 * so that they can supply the signed-in user's profile. Own rows take their display data from that
 * profile, a single chat's peer rows from the stored conversation.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "engine_fixture.h"
#include "internal/user/user.h"
#include "pkg/db/model_struct/record_models.h"
#include <regex>

namespace pc::conversation_msg::testing {
namespace {

class PlaceholderTest : public EngineFixture {
 protected:
  static LocalChatLog Msg(std::string id, int64_t seq, int32_t status = 2) {
    LocalChatLog row;
    row.ClientMsgID = std::move(id);
    row.Seq = seq;
    row.Status = status;
    return row;
  }
};

TEST_F(PlaceholderTest, RepairsTagTheIdentifierAndHideTheRow) {
  struct Case {
    const char* name;
    // Empty when the row clashes with nothing; the engine then gets a null pointer.
    std::optional<LocalChatLog> earlier;
    LocalChatLog row;
    std::string pattern;  // the whole new client id
  };
  const std::string suffix = "_[a-zA-Z0-9]{8}";
  // The tag depends on the clash: c1 at sequence 5 against c1 at 5 becomes [SEQ_DUP]c1_ plus eight
  // characters, against c1 at 6 it becomes [CLIENT_DUP]c1_ plus eight. A row without an id gets 32
  // hex digits in its place and its sequence in the tag, as in [SEQ_GAP_+9].
  std::vector<Case> cases = {
      {"same id and sequence", Msg("c1", 5), Msg("c1", 5), R"(\[SEQ_DUP\]c1)" + suffix},
      {"same id, other sequence", Msg("c1", 5), Msg("c1", 6), R"(\[CLIENT_DUP\]c1)" + suffix},
      {"deleted on the server", std::nullopt, Msg("c2", 7, 4), R"(\[DELETED\]c2)" + suffix},
      {"deleted without an id", std::nullopt, Msg("", 9, 4), R"(\[SEQ_GAP_\+9\][0-9a-f]{32})" + suffix},
  };
  for (auto& c : cases) {
    engine->handleExceptionMessages(Ctx(), c.earlier ? &*c.earlier : nullptr, &c.row);
    EXPECT_TRUE(std::regex_match(c.row.ClientMsgID, std::regex(c.pattern))) << c.name << ": " << c.row.ClientMsgID;
    // The duplicates start with status 2, so this shows that the repair itself sets 4 to hide
    // them.
    EXPECT_EQ(c.row.Status, 4) << c.name;
  }
}

TEST_F(PlaceholderTest, RepairsOfOneIdInTheSameInstantNeverCollide) {
  // Two threads, many repairs each, all of the same row: every suffix is new.
  std::mutex mu;
  // A repeated id would be swallowed by the set, leaving it smaller than the 4000 repairs counted
  // in total.
  std::set<std::string> seen;
  size_t total = 0;
  auto work = [&] {
    for (int i = 0; i < 2000; ++i) {
      // Both rows are made anew in each round, since the repair overwrites the client id it is
      // given.
      LocalChatLog earlier = Msg("c1", 5);
      LocalChatLog row = Msg("c1", 5);
      engine->handleExceptionMessages(Ctx(), &earlier, &row);
      // Locked after the repair, so the two threads really run their repairs side by side and take
      // turns just for the bookkeeping.
      std::lock_guard lock(mu);
      seen.insert(row.ClientMsgID);
      ++total;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(seen.size(), total);
}

class SenderDisplayTest : public EngineFixture {
 protected:
  void SetUp() override {
    // Has to come first: the queues, clock and store handed to the new engine below are set up by
    // the base fixture.
    EngineFixture::SetUp();
    user = std::make_shared<user::User>();
    user->SetLoginUserID("u1");
    engine = Conversation::NewConversation(nullptr, syncerQueue, eventQueue, nullptr, nullptr, user,
                                           ConversationOptions{clock, nullptr});
    engine->SetDataBase(store);
    engine->SetLoginUserID("u1");
  }
  static LocalChatLog From(std::string sender, std::string id, int32_t status = 2) {
    LocalChatLog row;
    row.SendID = std::move(sender);
    row.ClientMsgID = std::move(id);
    row.Status = status;
    return row;
  }
  // Shared with the engine, so a test can still set the profile provider after SetUp has built it.
  std::shared_ptr<user::User> user;
};

TEST_F(SenderDisplayTest, SingleChatFillsOnlyWhatIsEmpty) {
  auto conv = Row(100, "u2");
  conv.ShowName = "Peer";
  conv.Avatar = R"({"objectId":"o2","providerId":"p2","objectKey":"k2"})";
  Store(conv);
  user->SetSelfInfoProvider([] {
    auto me = std::make_shared<model_struct::LocalUser>();
    me->UserID = "u1";
    me->Nickname = "Me";
    // The blanks around p1 must be gone in the filled row.
    me->AvatarProviderId = " p1 ";
    me->AvatarObjectKey = "k1";
    return me;
  });
  // Has a name but no avatar, to show that the two are filled independently of each other.
  auto named = From("u2", "o3");
  named.SenderNickname = "Given";
  auto rows = engine->faceURLAndNicknameHandle(Ctx(), {From("u1", "s1"), From("u1", "s2", 4)},
                                               {From("u2", "o1"), named}, 100, "u2");
  ASSERT_EQ(rows.size(), 4u);
  // Own rows first, then the peer's, in their order.
  EXPECT_EQ(rows[0].ClientMsgID, "s1");
  EXPECT_EQ(rows[2].ClientMsgID, "o1");
  EXPECT_EQ(rows[0].SenderNickname, "Me");
  EXPECT_EQ(rows[0].ProviderId, "p1");
  EXPECT_EQ(rows[0].ObjectKey, "k1");
  // Row s2 has status 4, while s1 from the same sender gets the full profile.
  EXPECT_EQ(rows[1].SenderNickname, "") << "a deleted own row is never filled";
  EXPECT_EQ(rows[2].SenderNickname, "Peer");
  EXPECT_EQ(rows[2].ProviderId, "p2");
  EXPECT_EQ(rows[3].SenderNickname, "Given");
  EXPECT_EQ(rows[3].ObjectKey, "k2") << "the empty avatar is still filled";
}

// Group g1 has a name that could wrongly end up as the sender's, the command conversation and
// "unknown" have no stored row, and u3 has no name to offer. In each case the sender's name stays
// empty.
TEST_F(SenderDisplayTest, OtherConversationsAreLeftAsTheyAre) {
  auto group = Row(101, "g1");
  group.ShowName = "Group";
  Store(group);
  auto single = Row(100, "u3");  // no name to give
  Store(single);
  for (auto [type, id] : std::vector<std::pair<int32_t, std::string>>{{101, "g1"}, {999, "self_cmd_sync"},
                                                                       {100, "u3"}, {100, "unknown"}}) {
    auto rows = engine->faceURLAndNicknameHandle(Ctx(), {}, {From("u2", "o1")}, type, id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].SenderNickname, "") << type << " " << id;
  }
}

}  // namespace
}  // namespace pc::conversation_msg::testing
