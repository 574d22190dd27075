// Rows read from a real account store: the hash share that decrypts a latest message, and a
// conversation shown again, or taken off the pages, after a local change.
#include <filesystem>

#include "conv_events_fixture.h"
#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/db/database.h"
#include "pkg/msgcrypt/msgcrypt.h"

namespace pc::api_impl::conv_events {
namespace {


class StoredRowsTest : public ConvEventsStoreTest {
 protected:
  StoredRowsTest() : ConvEventsStoreTest("pc-conv-events") {}

  static ccontext::ContextPtr InSpace(std::string_view space) {
    return ccontext::WithBoundSpaceId(ccontext::Context::Background(), space);
  }
  void Store(LocalConversation row) {
    ASSERT_EQ(engine_->db->InsertConversation(InSpace(row.SpaceId).get(), row), nullptr);
  }
  // A peer's text as the engine keeps it in the row: its content encrypted with the share.
  static std::string EncryptedLatest(const std::string& share, const std::string& text) {
    protocol::sdkws::MsgData m;
    m.SessionType = 100;
    m.SendID = "u2";
    m.RecvID = "acc1";
    m.ClientMsgID = "c1";
    m.Content = nlohmann::json{{"text", text}}.dump();
    EXPECT_EQ(msgcrypt::EncryptMsgData(&m, share), nullptr);
    return nlohmann::json{{"clientMsgID", "c1"}, {"sendID", "u2"},      {"recvID", "acc1"}, {"sessionType", 100},
                          {"contentType", 101},  {"status", 2},         {"crypt", 1},       {"content", *m.Content}}
        .dump();
  }

};

TEST_F(StoredRowsTest, TheLatestMessageIsReadWithTheConversationsShareInItsOwnSpace) {
  for (const char* space : {"main", "s1"}) {
    SCOPED_TRACE(space);
    LocalConversation row = Row(100, "u2", space);
    row.HashShare = std::string("share-") + space;
    row.LastMessage = EncryptedLatest(row.HashShare, "hello");
    Store(row);
    // The host shows "main" while the row of "s1" is reported.
    auto item = localConversationToListItem(*inst_, guard::instCtx(inst_.get(), "t1"), "t1", "n1", row);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ((*item)["lastMsgText"]["text"], "Peer: hello");
  }
  EXPECT_EQ(localHashShare(*inst_, InSpace("s1"), 100, " u2 "), "share-s1");
  EXPECT_EQ(localHashShare(*inst_, InSpace("s1"), 100, "  "), "");
  EXPECT_EQ(localHashShare(*inst_, InSpace("s2"), 100, "u2"), "");
}

TEST_F(StoredRowsTest, AConversationShownAgainOrTakenOff) {
  Store(Row(100, "u2"));
  LocalConversation hidden = Row(100, "u3");
  hidden.HideTime = 5000;
  Store(hidden);
  const auto ctx = InSpace("main");

  notifyConversationDisplayChanged(*inst_, ctx, "t1", 100, "u2");
  auto changed = ChangedItems();
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]["uniqueId"], "parlova#main#100#u2");

  // Just hidden by the user: removed from the pages instead of shown.
  notifyConversationDisplayChanged(*inst_, ctx, "t1", 100, "u3");
  auto deleted = Events("OnFolderConvListDeleted");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(deleted[0].payload)["convList"][0]["convId"], "u3");

  // Unknown rows and a signed-out engine change nothing.
  notifyConversationDisplayChanged(*inst_, ctx, "t1", 100, "u9");
  notifyConversationDisplayChanged(*inst_, ctx, "t1", 100, "");
  ASSERT_EQ(engine_->Logout(nullptr, true), nullptr);
  notifyConversationDisplayChanged(*inst_, ctx, "t1", 100, "u2");
  EXPECT_EQ(ChangedItems().size(), 1u);
  EXPECT_EQ(Events("OnFolderConvListDeleted").size(), 1u);
  EXPECT_EQ(reported_, 2);
}

}  // namespace
}  // namespace pc::api_impl::conv_events
