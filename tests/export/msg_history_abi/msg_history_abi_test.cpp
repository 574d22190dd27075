// A host pages through conversations the node holds: from the newest message down to the first,
// newer pages from a cursor, windows around an anchor. Deleted and hidden messages never appear,
// and no page costs more than one pull at the node.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "signed_in_suite.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;
using Seqs = std::vector<int64_t>;

// Fills a development node with numbered messages, asks the library for pages of them and compares
// the returned sequences, flags and cursors with what the numbering predicts. NodeConversation
// sets up the node, Call makes one request, SeqsOf reduces the answer to its sequences, and Pulls
// tells how often the library went to the node. Messages fetched by one call stay stored for later
// ones, so the order of calls inside a test matters. The host is shared, so tests use different
// peers and pulls are counted per peer.
constexpr const char* kPullPath = "/platform/space/msg/pull_msg_result";
// A pull can also travel as a socket request with this identifier, so Pulls adds both routes
// together.
constexpr int64_t kPullReqId = 1002;
constexpr int64_t kBaseTime = 1'700'000'000'000;

class OrderHistoryThroughTheLibrary : public SignedInSuite<OrderHistoryThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = "acc-hist";

 protected:
  // A single chat the node holds with `count` messages, every third one sent by the account;
  // `status` picks the status of each sequence. Its detail names the newest sequence.
  static void NodeConversation(const std::string& peer, int64_t count, const std::function<int32_t(int64_t)>& status) {
    for (int64_t s = 1; s <= count; ++s) {
      protocol::sdkws::MsgData m;
      // The test of older pages recomputes this same rule to check isSelf, so the two must change
      // together.
      const bool own = s % 3 == 0;
      m.ClientMsgID = peer + "-m" + std::to_string(s);
      m.ServerMsgID = "srv-" + m.ClientMsgID;
      m.TSeq = s;
      m.UiSeq = s;
      // One second per sequence keeps the order by time equal to the order by sequence.
      m.SendTime = kBaseTime + s * 1000;
      m.CreateTime = m.SendTime;
      m.SessionType = 100;
      m.SendID = own ? kAccount : peer;
      m.RecvID = own ? peer : kAccount;
      m.MsgFrom = 100;
      m.ContentType = 101;
      m.Content = json{{"content", "text " + std::to_string(s)}}.dump();
      m.Status = status(s);
      host->node().messaging().messages().Append(devnode::MakeConvKey("main", 100, peer), m);
    }
    vymodel::ConvVO detail;
    detail.spaceId = "main";
    detail.convType = 100;
    detail.convId = peer;
    detail.showName = "Peer " + peer;
    // Must equal the last sequence appended above: hasMore and the position of the first page are
    // checked against it.
    detail.maxTSeq = count;
    detail.maxUiSeq = count;
    detail.lastMsgSendTime = kBaseTime + count * 1000;
    host->node().messaging().details().Set(detail);
  }
  // Gives a running total since the host started, so a test takes the value before a call and
  // compares the difference.
  static size_t Pulls(const std::string& peer) {
    size_t n = 0;
    for (const auto& r : host->node().messaging().log().Snapshot()) {
      if (r.path == kPullPath && json::parse(r.body, nullptr, false).value("convId", "") == peer) ++n;
    }
    for (const auto& f : host->node().wss().log().Frames()) {
      // Not every logged frame needs to carry a request, so req is tested before it is read.
      if (f.req && f.req->ReqIdentifier == kPullReqId &&
          json::parse(f.req->Data, nullptr, false).value("convId", "") == peer) {
        ++n;
      }
    }
    return n;
  }
  struct Answer {
    // Stays -1 unless the call produced exactly one envelope, so a missing or doubled answer fails
    // the checks for code 0.
    int64_t code = -1;
    json data;
  };
  static Answer Call(const std::string& name, const std::string& peer, int64_t lastSeq, int count,
                     json extra = json::object()) {
    // The node id is deliberately a wrong one: returned messages are still expected to carry "n1".
    json p = {{"nodeId", "ignored"}, {"spaceId", "main"}, {"convId", peer}, {"convType", 100},
              {"lastSeq", lastSeq}, {"count", count}};
    // Merged last so that a test can replace a default, as the failure test does with an empty
    // spaceId.
    p.update(extra);
    auto r = host->lib().CallAsync(name, p.dump().c_str(), host->Ctx("t-order").c_str());
    Answer a;
    if (r.envelopes.size() != 1) return a;
    a.code = r.envelopes.front().code();
    a.data = json::parse(r.envelopes.front().data(), nullptr, false);
    return a;
  }
  static Seqs SeqsOf(const json& data) {
    Seqs out;
    // A null or missing list looks the same as an empty one here, which is why tests that care
    // also check that msgs is an array. A message without tSeq shows up as -1.
    if (!data.is_object() || !data["msgs"].is_array()) return out;
    for (const auto& m : data["msgs"]) out.push_back(m.value("tSeq", int64_t{-1}));
    return out;
  }
  // Both ends are included; from above to gives an empty list.
  static Seqs Range(int64_t from, int64_t to) {
    Seqs out;
    for (int64_t s = from; s <= to; ++s) out.push_back(s);
    return out;
  }
  // Sequences 7 and 8 of every ten are deleted and hidden.
  static int32_t Mixed(int64_t s) { return s % 10 == 7 ? 4 : s % 10 == 8 ? 5 : 2; }
  // Of 60 messages 48 are shown: 7, 8, 17, 18 and so on up to 57, 58 drop out.
  static bool Shown(int64_t s) { return Mixed(s) == 2; }
};

TEST_F(OrderHistoryThroughTheLibrary, OlderPagesFromTheNewestToTheFirstWithOnePullAtMost) {
  NodeConversation("peer-old", 60, Mixed);
  auto first = Call("MsgGetOrderOldMsgList", "peer-old", 0, 20);
  ASSERT_EQ(first.code, 0) << first.data.dump();
  Seqs seen = SeqsOf(first.data);
  ASSERT_FALSE(seen.empty()) << first.data.dump();
  // Sequences rise within a page, so the newest one is at the back.
  EXPECT_EQ(seen.back(), 60) << "the first page holds the newest message";
  EXPECT_EQ(Pulls("peer-old"), 1u);
  EXPECT_TRUE(first.data["hasMore"].get<bool>());
  for (const auto& m : first.data["msgs"]) {
    EXPECT_EQ(m.value("nodeId", ""), "n1");
    EXPECT_EQ(m.value("isSelf", false), m.value("tSeq", int64_t{0}) % 3 == 0) << m.dump();
  }

  // A cursor just above the newest message is a first page too.
  auto again = Call("MsgGetOrderOldMsgList", "peer-old", 61, 20);
  EXPECT_EQ(SeqsOf(again.data), SeqsOf(first.data));

  int64_t cursor = first.data["curSeq"].get<int64_t>();
  bool more = true;
  // The cap of 10 pages ends the loop even if hasMore never turns false; the check after it then
  // fails.
  for (int page = 0; more && page < 10; ++page) {
    const size_t before = Pulls("peer-old");
    auto next = Call("MsgGetOrderOldMsgList", "peer-old", cursor, 20);
    ASSERT_EQ(next.code, 0) << next.data.dump();
    // At most one, not exactly one, because a page may be served from messages already stored.
    EXPECT_LE(Pulls("peer-old") - before, 1u) << "page from " << cursor;
    const Seqs s = SeqsOf(next.data);
    seen.insert(seen.end(), s.begin(), s.end());
    ASSERT_TRUE(next.data["msgs"].is_array());
    more = next.data["hasMore"].get<bool>();
    // A lastSeq of 0 asks for the newest page, so taking over a curSeq of 0 would start the paging
    // again from the top.
    if (next.data["curSeq"].get<int64_t>() > 0) cursor = next.data["curSeq"].get<int64_t>();
  }
  EXPECT_FALSE(more);
  // Pages go from newer to older while each rises inside, so the collected list is out of order.
  // Once sorted, plain equality reveals gaps and duplicates alike.
  std::sort(seen.begin(), seen.end());
  Seqs shown;
  for (int64_t s = 1; s <= 60; ++s) {
    if (Shown(s)) shown.push_back(s);
  }
  EXPECT_EQ(seen, shown) << "every shown message once, no deleted or hidden one";

  // Nothing older than the first message: an empty list, never null.
  auto none = Call("MsgGetOrderOldMsgList", "peer-old", 1, 20);
  EXPECT_EQ(none.data["msgs"], json::array()) << none.data.dump();
}

TEST_F(OrderHistoryThroughTheLibrary, NewerPagesDropWhatTheHostHasAndKeepTheCursor) {
  NodeConversation("peer-new", 60, Mixed);
  // Brings the newest messages into the local store first; the later steps depend on 41 to 60
  // being there and 31 to 40 not.
  ASSERT_EQ(Call("MsgGetOrderOldMsgList", "peer-new", 0, 20).code, 0);
  auto newer = Call("MsgGetOrderNewMsgList", "peer-new", 50, 20);
  ASSERT_EQ(newer.code, 0) << newer.data.dump();
  Seqs s = SeqsOf(newer.data);
  for (int64_t seq : s) EXPECT_GT(seq, 50);
  // 57 is deleted and 58 hidden, so ten sequences give eight messages. The cursor still reaches
  // 60, the newest, and hasMore is false.
  EXPECT_EQ(s, (Seqs{51, 52, 53, 54, 55, 56, 59, 60}));
  EXPECT_EQ(newer.data["curSeq"], 60);
  EXPECT_FALSE(newer.data["hasMore"].get<bool>());

  // At the newest message nothing is left: the cursor stays.
  auto top = Call("MsgGetOrderNewMsgList", "peer-new", 60, 20);
  EXPECT_EQ(top.data["msgs"], json::array());
  EXPECT_EQ(top.data["curSeq"], 60);

  // Newer than 30 while only 41..60 are stored: the hole is pulled once and the page is older than the tip.
  const size_t before = Pulls("peer-new");
  auto middle = Call("MsgGetOrderNewMsgList", "peer-new", 30, 5);
  EXPECT_EQ(Pulls("peer-new") - before, 1u);
  EXPECT_EQ(SeqsOf(middle.data), (Seqs{31, 32, 33, 34, 35}));
  EXPECT_TRUE(middle.data["hasMore"].get<bool>()) << "35 is below the newest sequence";
}

TEST_F(OrderHistoryThroughTheLibrary, WindowsAroundAnAnchor) {
  // All messages have status 2, so windows have no gaps and can be written as plain runs of
  // sequences.
  NodeConversation("peer-mid", 60, [](int64_t) { return 2; });
  ASSERT_EQ(Call("MsgGetOrderOldMsgList", "peer-mid", 0, 20).code, 0);
  struct Case {
    int64_t anchor;
    int count;
    Seqs window;
    bool older;
    bool newer;
  };
  // The anchor counts towards the window and the newer side gets the larger share: for 50 with a
  // count of 5 that is one older and three newer. At 59 just one newer message exists, so four
  // older ones make up the six. An anchor of 0 is answered with success and an empty list.
  const std::vector<Case> cases = {
      {50, 1, {50}, true, true},
      {50, 5, {49, 50, 51, 52, 53}, true, true},
      {59, 6, {55, 56, 57, 58, 59, 60}, true, false},  // the short newer side is filled from the older one
      {0, 20, {}, false, false},
      {20, 4, {19, 20, 21, 22}, true, true},  // the anchor is pulled first
  };
  for (const auto& c : cases) {
    auto mid = Call("MsgGetOrderMidMsgList", "peer-mid", c.anchor, c.count);
    ASSERT_EQ(mid.code, 0) << c.anchor << " " << mid.data.dump();
    EXPECT_EQ(SeqsOf(mid.data), c.window) << c.anchor << "/" << c.count;
    EXPECT_TRUE(mid.data["msgs"].is_array());
    EXPECT_EQ(mid.data["hasMoreOlder"].get<bool>(), c.older) << c.anchor << "/" << c.count;
    EXPECT_EQ(mid.data["hasMoreNewer"].get<bool>(), c.newer) << c.anchor << "/" << c.count;
  }
}

TEST_F(OrderHistoryThroughTheLibrary, ARunOfDeletedMessagesCostsAtMostOnePullPerPage) {
  // 150 of the 200 messages are deleted, far more than a page of 20 can step over, so a page may
  // come back empty while hasMore is still true. The loop must therefore go by hasMore and curSeq,
  // not by the number of messages.
  NodeConversation("peer-del", 200, [](int64_t s) { return s >= 31 && s <= 180 ? 4 : 2; });
  int64_t cursor = 0;
  Seqs seen;
  bool more = true;
  int pages = 0;
  // 200 sequences at 20 a page make 10 pages, so 30 leaves ample room and still stops a cursor
  // that no longer moves.
  for (; more && pages < 30; ++pages) {
    const size_t before = Pulls("peer-del");
    auto page = Call("MsgGetOrderOldMsgList", "peer-del", cursor, 20);
    ASSERT_EQ(page.code, 0) << page.data.dump();
    EXPECT_LE(Pulls("peer-del") - before, 1u) << "page from " << cursor;
    const Seqs s = SeqsOf(page.data);
    seen.insert(seen.end(), s.begin(), s.end());
    more = page.data["hasMore"].get<bool>();
    const int64_t cur = page.data["curSeq"].get<int64_t>();
    if (cur > 0) cursor = cur;
  }
  EXPECT_FALSE(more) << "still paging after " << pages << " pages";
  std::sort(seen.begin(), seen.end());
  // What remains is the 30 messages below the deleted run and the 20 above it.
  Seqs shown = Range(1, 30);
  const Seqs top = Range(181, 200);
  shown.insert(shown.end(), top.begin(), top.end());
  EXPECT_EQ(seen, shown);
}

TEST_F(OrderHistoryThroughTheLibrary, CallsAnswerAndFailAsTheHostExpects) {
  for (const char* name : {"MsgGetOrderOldMsgList", "MsgGetOrderNewMsgList", "MsgGetOrderMidMsgList"}) {
    // No conversation is set up for "peer-x": both codes are expected for the arguments alone, and
    // from all three calls alike.
    auto noSpace = Call(name, "peer-x", 0, 20, {{"spaceId", ""}});
    EXPECT_EQ(noSpace.code, 50110) << name;
    auto unknownType = Call(name, "peer-x", 1, 20, {{"convType", 300}});
    EXPECT_EQ(unknownType.code, 50120) << name << " " << unknownType.data.dump();
  }
}

}  // namespace
}  // namespace pc::hostsim
