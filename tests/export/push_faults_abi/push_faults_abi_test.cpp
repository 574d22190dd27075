// Pushes a server should not send, or sends more than once, reaching a host signed in through the
// loaded library: a small frame that would unfold into millions of empty records, copies of one
// message arriving together, and a server re-sending what the client held across a reconnect.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "internal/interaction/ws_envelope.h"
#include "signed_in_suite.h"
#include "tools/jsonx/jsonx.h"

namespace pc::hostsim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kFaultsAccount = "acc-faults";
constexpr auto kLong = std::chrono::seconds(60);
// Five thousand host envelopes through the sanitizer's allocator on a loaded machine.
constexpr auto kFloodDelivery = std::chrono::seconds(200);

// Memory of this process, in KiB, from /proc/self/status ("VmRSS", "VmHWM").
long StatusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// The peak resident size starts again from the current one.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

class PushFaults : public SignedInSuite<PushFaults> {
 public:
  static constexpr const char* kAccount = kFaultsAccount;

 protected:

  void SetUp() override {
    ASSERT_TRUE(host != nullptr && host->setupError().empty()) << (host ? host->setupError() : "");
  }

  static devnode::WssListener& wss() { return host->node().wss(); }

  static void Detail(const std::string& peer) {
    vymodel::ConvVO vo;
    vo.spaceId = "main";
    vo.convType = 100;
    vo.convId = peer;
    vo.showName = "name of " + peer;
    host->node().messaging().details().Set(vo, devnode::DetailAnswer{});
  }

  // A text from `peer` with fixed identifiers and sequence, so that a second push of it is a copy.
  static devnode::MsgPlan Text(const std::string& peer, const std::string& id, int64_t seq) {
    devnode::MsgPlan m;
    m.convId = peer;
    m.sendID = peer;
    m.recvID = kFaultsAccount;
    m.clientMsgID = id;
    m.serverMsgID = "srv-" + id;
    m.seq = seq;
    m.sendTime = 1797000000000 + seq;
    m.content = jsonx::Raw{json{{"text", "text of " + id}}.dump()};
    return m;
  }

  static devnode::PushPlan Push(std::vector<devnode::MsgPlan> msgs) {
    devnode::PushPlan p;
    p.msgs = std::move(msgs);
    return p;
  }

  // OnMessageReceived events per message id.
  static std::map<std::string, int> ReceivedById() {
    std::map<std::string, int> out;
    for (const auto& e : host->Events("OnMessageReceived")) {
      auto j = json::parse(e.data(), nullptr, false);
      if (j.is_object()) ++out[j.value("msgId", "")];
    }
    return out;
  }

  static bool WaitReceived(const std::string& id) {
    return SignedInHost::WaitUntil([&] { return ReceivedById().contains(id); }, kLong);
  }

  static int LastTotalUnread() {
    const auto totals = host->Events("OnTotalUnreadCountChanged");
    if (totals.empty()) return -1;
    return json::parse(totals.back().data(), nullptr, false).value("totalUnreadCount", -1);
  }

  // The stored single-chat rows of one conversation, by client id.
  static std::map<std::string, int> StoredRows(const std::string& peer) {
    std::map<std::string, int> out;
    fs::path db;
    for (const auto& f : fs::recursive_directory_iterator(host->baseDir())) {
      if (f.path().filename() == "Ombrix_v32.db") db = f.path();
    }
    sqlite3* conn = nullptr;
    if (db.empty() || sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "no database under " << host->baseDir();
      sqlite3_close(conn);
      return out;
    }
    sqlite3_busy_timeout(conn, 5000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn, "SELECT client_msg_id FROM msg_conv_type_100 WHERE conv_id = ?", -1, &st,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_text(st, 1, peer.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(st) == SQLITE_ROW) ++out[reinterpret_cast<const char*>(sqlite3_column_text(st, 0))];
    } else if (std::string(sqlite3_errmsg(conn)).find("no such table") == std::string::npos) {
      ADD_FAILURE() << sqlite3_errmsg(conn);  // the table is made with the first message of its kind
    }
    sqlite3_finalize(st);
    sqlite3_close(conn);
    return out;
  }

  // Enough messages within the batcher's window that later pushes are merged into batches held for
  // up to a second, as under load.
  static void BusyStream() {
    Detail("peer-busy");
    std::vector<devnode::MsgPlan> msgs;
    for (int i = 1; i <= 250; ++i) msgs.push_back(Text("peer-busy", "busy-" + std::to_string(i), i));
    ASSERT_TRUE(wss().Push(Push(msgs)));
    ASSERT_TRUE(WaitReceived("busy-250"));
  }

  // Every id of `ids` was reported once and is stored once in `peer`'s conversation.
  static void ExpectOnce(const std::string& peer, const std::vector<std::string>& ids) {
    const auto received = ReceivedById();
    const auto stored = StoredRows(peer);
    for (const auto& id : ids) {
      EXPECT_EQ(received.contains(id) ? received.at(id) : 0, 1) << "reports of " << id;
      EXPECT_EQ(stored.contains(id) ? stored.at(id) : 0, 1) << "rows of " << id;
    }
    EXPECT_EQ(stored.size(), ids.size());
  }

};

TEST_F(PushFaults, AFloodOfEmptyRecordsIsRefusedWithinItsBoundAndReceivingGoesOn) {
  Detail("peer-after-flood");
  const auto flood = devnode::MalformedMessage(devnode::Malformed::EmptyRecordFlood, wss().answers().type_number());
  ASSERT_LT(flood.bytes.size(), 32u << 10) << "a small frame on the wire";
  const size_t connected = host->EventCount("OnConnectionConnected");

  ResetPeakMemory();
  const long before = StatusKiB("VmRSS");
  ASSERT_TRUE(wss().SendBinary(flood.bytes));
  // Refused like any frame the client cannot read: the connection is dialled again after the back-off.
  ASSERT_TRUE(host->WaitForEvent("OnConnectionConnected", connected + 1, kLong));
  const long extraMiB = (StatusKiB("VmHWM") - before) / 1024;
  // The inflated frame and its payload take 16 MB each, the lists up to their bound; unbounded, the
  // records alone would take gigabytes.
  EXPECT_LT(extraMiB, 96) << "the frame unfolded before it was refused";
  RecordProperty("extraMiB", static_cast<int>(extraMiB));
  std::fprintf(stderr, "memory taken by the refused flood: %ld MiB\n", extraMiB);
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return host->LogText().find("decodeBinaryWs err") != std::string::npos; }));
  const std::string logs = host->LogText();
  const auto at = logs.find("decodeBinaryWs err");
  const auto lineStart = logs.rfind('\n', at) + 1;
  const std::string line = logs.substr(lineStart, logs.find('\n', at) - lineStart);
  EXPECT_NE(line.find("10202 Message binary WebSocket decoding failed"), std::string::npos) << line;

  ASSERT_TRUE(wss().Push(Push({Text("peer-after-flood", "after-flood", 1)})));
  EXPECT_TRUE(WaitReceived("after-flood"));
}

TEST_F(PushFaults, FiveThousandRealMessagesInOneFrameArriveWhole) {
  Detail("peer-many");
  std::vector<devnode::MsgPlan> msgs;
  for (int i = 1; i <= 5000; ++i) {
    devnode::MsgPlan m = Text("peer-many", "", i);
    m.clientMsgID.clear();  // generated, as real identifiers are: they do not compress away
    m.serverMsgID.clear();
    msgs.push_back(std::move(m));
  }
  const size_t connected = host->EventCount("OnConnectionConnected");
  ASSERT_TRUE(wss().Push(Push(msgs)));
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return StoredRows("peer-many").size() >= 5000; }, kLong))
      << StoredRows("peer-many").size() << " stored";
  EXPECT_TRUE(SignedInHost::WaitUntil([] { return host->EventCount("OnMessageReceived") >= 5000; }, kFloodDelivery));
  EXPECT_EQ(host->EventCount("OnConnectionConnected"), connected) << "the frame was refused";
}

TEST_F(PushFaults, CopiesOfOneMessageArrivingTogetherAreStoredAndReportedOnce) {
  BusyStream();
  Detail("peer-copies");
  const auto same = Text("peer-copies", "copy-in-one-push", 1);
  const auto at0 = Text("peer-copies", "copy-0ms-apart", 2);
  const auto at100 = Text("peer-copies", "copy-100ms-apart", 3);
  const auto pushesSent = [] {
    size_t n = 0;
    for (const auto& e : wss().log().Events(devnode::WssEvent::FrameOut)) n += e.req_id == interaction::ReqIdPushMsg;
    return n;
  };
  const size_t sentBefore = pushesSent();
  ASSERT_TRUE(wss().Push(Push({same, same})));
  ASSERT_TRUE(wss().Push(Push({at0})));
  ASSERT_TRUE(wss().Push(Push({at0})));
  ASSERT_TRUE(wss().Push(Push({at100})));
  ASSERT_TRUE(wss().PushLater(Push({at100}), 100ms));
  // Both copies are on their way before the last message.
  ASSERT_TRUE(SignedInHost::WaitUntil([&] { return pushesSent() >= sentBefore + 5; }));
  // Reported after every batch holding a copy: once it is in, any second report would be too.
  ASSERT_TRUE(wss().Push(Push({Text("peer-copies", "copies-last", 4)})));
  ASSERT_TRUE(WaitReceived("copies-last"));

  ExpectOnce("peer-copies", {"copy-in-one-push", "copy-0ms-apart", "copy-100ms-apart", "copies-last"});
  EXPECT_TRUE(SignedInHost::WaitUntil([] { return LastTotalUnread() == 250 + 4; })) << LastTotalUnread();
}

TEST_F(PushFaults, AResendOfTwoHundredMessagesAfterAReconnectIsStoredAndReportedOnce) {
  BusyStream();
  Detail("peer-resent");
  std::vector<devnode::MsgPlan> msgs;
  std::vector<std::string> ids;
  for (int i = 1; i <= 200; ++i) {
    ids.push_back("resent-" + std::to_string(i));
    msgs.push_back(Text("peer-resent", ids.back(), i));
  }
  const size_t upgrades = wss().log().Events(devnode::WssEvent::Upgraded).size();
  ASSERT_TRUE(wss().Push(Push(msgs)));
  // The connection drops while the batcher still holds the push; the server sends it all again on
  // the next one.
  ASSERT_TRUE(wss().Drop());
  ASSERT_TRUE(wss().log().WaitForEvents(devnode::WssEvent::Upgraded, upgrades + 1));
  ASSERT_TRUE(wss().Push(Push(msgs)));
  ASSERT_TRUE(wss().Push(Push({Text("peer-resent", "resent-last", 201)})));
  ASSERT_TRUE(WaitReceived("resent-last"));

  ids.push_back("resent-last");
  ExpectOnce("peer-resent", ids);
  EXPECT_TRUE(SignedInHost::WaitUntil([] { return LastTotalUnread() == 250 + 201; })) << LastTotalUnread();
}

}  // namespace
}  // namespace pc::hostsim
