// Writers of one message's local extension side by side: the host's read-modify-write of its own
// keys, the engine's peer-read merge and its revoke time. Each change reads the column as it is at
// the write, so no writer erases another's key.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include <nlohmann/json.hpp>

#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "inbound_fixture.h"
#include "protocol/sdkws/sdkws.h"

namespace pc::conversation_msg::testing {
namespace {

using nlohmann::json;

// The helpers stand for the competing writers and all work on the single chat with u2. They call
// the engine directly, so the tests can run them from several threads at once.
class LocalExWriters : public InboundFixture {
 protected:
  // The host's change: its record decoded from the stored text, one path set, written over it.
  errs::Error HostSetsFilePath(const std::string& msgId, const std::string& path) {
    // The engine hands the callback the row as stored, and the returned text replaces the
    // extension. Editing `stored`, not a copy read earlier, is what keeps the other writers' keys.
    auto out = engine->MutateMessageLocalEx(Ctx(), 100, "u2", msgId, [&](const LocalChatLog& stored) {
      return std::optional<std::string>(api_impl::msg_ex::editStoredLocalEx(
          stored.LocalEx, 6, [&](api_impl::msg_ex::VYMessageEx& ex) { ex.fileLocalPath = path; }));
    });
    // Turns the result into a plain error, so success compares equal to nullptr as with the other
    // writers.
    return out ? nullptr : out.error();
  }
  errs::Error Revoke(const std::string& msgId, int64_t time) {
    protocol::sdkws::MsgData m;
    m.SessionType = 100;
    m.SendID = "u2";
    m.RecvID = "u1";
    m.MsgKind = 1;
    m.ContentType = 2101;
    m.Content = json({{"clientMsgID", msgId}, {"revokerID", "u2"}, {"revokeTime", time}}).dump();
    return engine->applyRevokeCommand(Ctx(), 100, "u2", m);
  }
  json LocalExOf(const std::string& msgId) {
    // Text that is no JSON gives a discarded value instead of an exception, and a missing row
    // gives null. Neither is an object, so the callers' is_object check catches both.
    auto row = StoredMsg(100, "u2", msgId);
    EXPECT_TRUE(row);
    return row ? json::parse(row->LocalEx, nullptr, false) : json();
  }
};

TEST_F(LocalExWriters, HostPeerReadAndRevokeWritesOfOneMessageLoseNothing) {
  for (int round = 0; round < 100; ++round) {
    const std::string id = "m" + std::to_string(round);
    auto row = Msg(id, round + 1);
    // selfRead belongs to none of the three writers, so its survival shows that they keep keys
    // they do not know.
    row.LocalEx = R"({"vyElemType":6,"selfRead":1})";
    StoreMsg(100, "u2", row);
    // Holds all three threads until the last has started, so their writes overlap as closely as
    // possible. One round could still pass by luck, hence a hundred.
    std::barrier start(3);
    std::thread host([&] {
      start.arrive_and_wait();
      EXPECT_EQ(HostSetsFilePath(id, "/dl/" + id), nullptr);
    });
    std::thread peer([&] {
      start.arrive_and_wait();
      EXPECT_EQ(engine->ApplyPeerRead(Ctx(), 100, "u2", id, 2), nullptr);
    });
    std::thread revoke([&] {
      start.arrive_and_wait();
      EXPECT_EQ(Revoke(id, 5000 + round), nullptr);
    });
    host.join();
    peer.join();
    revoke.join();
    const json ex = LocalExOf(id);
    ASSERT_TRUE(ex.is_object()) << id;
    EXPECT_EQ(ex.value("fileLocalPath", ""), "/dl/" + id) << ex.dump();
    EXPECT_EQ(ex.value("peerRead", 0), 2) << ex.dump();
    // The time differs from round to round, for example 5007 in round 7, so a value from another
    // message would be noticed.
    EXPECT_EQ(ex.value("revokeTime", 0), 5000 + round) << ex.dump();
    EXPECT_EQ(ex.value("selfRead", 0), 1) << ex.dump();
    EXPECT_EQ(StoredMsg(100, "u2", id)->Status, 6);
  }
}

TEST_F(LocalExWriters, FiftyConcurrentChangesEachToItsOwnKey) {
  auto row = Msg("busy", 1);
  StoreMsg(100, "u2", row);
  StoreConvWithPreview(100, "u2", row);
  constexpr int kWriters = 50;
  std::barrier start(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value, because the loop moves on while the thread is still waiting
    // at the barrier.
    writers.emplace_back([&, i] {
      start.arrive_and_wait();
      auto out = engine->MutateMessageLocalEx(Ctx(), 100, "u2", "busy", [i](const LocalChatLog& stored) {
        // An empty column has to be read as an empty object, since parsing an empty string throws.
        json obj = json::parse(stored.LocalEx.empty() ? "{}" : stored.LocalEx);
        obj["k" + std::to_string(i)] = i;
        return std::optional<std::string>(obj.dump());
      });
      EXPECT_TRUE(out.has_value());
    });
  }
  for (auto& t : writers) t.join();
  const json ex = LocalExOf("busy");
  ASSERT_TRUE(ex.is_object());
  // Each lost update would leave one key fewer than fifty, and a stray key one more.
  EXPECT_EQ(ex.size(), size_t(kWriters)) << ex.dump();
  // The conversation's preview of that message carries the same text.
  const auto preview = PreviewIn(Stored(100, "u2"));
  EXPECT_EQ(json::parse(preview.LocalEx), ex);
}

TEST_F(LocalExWriters, AChangeThatKeepsTheTextWritesNothingAndAMissingMessageFails) {
  auto row = Msg("same", 1);
  row.LocalEx = R"({"vyElemType":1})";
  StoreMsg(100, "u2", row);
  auto out = engine->MutateMessageLocalEx(Ctx(), 100, "u2", "same",
                                          [](const LocalChatLog& s) { return std::optional<std::string>(s.LocalEx); });
  // Keeping the text is a success with `changed` false, while a missing row is an error even
  // though the callback would have offered a text.
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->changed);
  EXPECT_FALSE(engine->MutateMessageLocalEx(Ctx(), 100, "u2", "absent", [](const LocalChatLog&) {
    return std::optional<std::string>("{}");
  }));
}

}  // namespace
}  // namespace pc::conversation_msg::testing
