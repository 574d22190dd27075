// The group peer-read marks over history pages: raised from read own messages, laid over older own
// messages of the same and later pages, never lowered, kept apart per space and conversation.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "export/api_impl/msg/peer_read/group_watermark.h"
#include "omb_rix_sdk_callback/user_context.h"

namespace pc::api_impl::peer_read {
namespace {

using vymodel::Message;

Message Own(int64_t tSeq, int16_t peerRead, bool needReceipt = true) {
  Message m;
  m.isSelf = true;
  m.tSeq = tSeq;
  m.peerRead = peerRead;
  m.needReadReceipt = needReceipt;
  return m;
}
Message Peer(int64_t tSeq, int16_t peerRead) {
  Message m = Own(tSeq, peerRead);
  m.isSelf = false;
  return m;
}
std::vector<int16_t> Marks(const std::vector<Message>& page) {
  std::vector<int16_t> out;
  for (const auto& m : page) out.push_back(m.peerRead);
  return out;
}

class GroupPeerReadMarks : public ::testing::Test {
 protected:
  std::vector<int16_t> Apply(std::vector<Message> page, const std::string& space = "s1", int32_t type = 101,
                             const std::string& conv = "g7") {
    applyGroupPeerReadWatermark(&inst_, space, type, conv, page);
    return Marks(page);
  }
  core::CoreInstance inst_{std::make_shared<engine::StatusOnlyUserContext>(), "0000beef"};
};

TEST_F(GroupPeerReadMarks, ASingleChatPageIsLeftAloneAndLeavesNoMark) {
  EXPECT_EQ(Apply({Own(50, 3), Own(40, 0)}, "s1", 100), (std::vector<int16_t>{3, 0}));
  EXPECT_TRUE(inst_.grpPeerReadMaxSeq.empty());
  EXPECT_EQ(Apply({Own(40, 0)}, "", 101), (std::vector<int16_t>{0}));
  EXPECT_EQ(Apply({Own(40, 0)}, "s1", 101, ""), (std::vector<int16_t>{0}));
  EXPECT_TRUE(inst_.grpPeerReadMaxSeq.empty());
}

TEST_F(GroupPeerReadMarks, OlderOwnMessagesAreLiftedFromTheNewestReadOnes) {
  // Newest first, as a page of older messages comes. Peers' messages, messages without receipts
  // and messages without a sequence are never touched; a 3 is not lowered to 2.
  EXPECT_EQ(Apply({Own(60, 2), Own(50, 3), Peer(45, 0), Own(40, 0), Own(35, 0, false), Own(0, 0), Own(70, 0)}),
            (std::vector<int16_t>{2, 3, 0, 3, 0, 0, 0}));
  EXPECT_EQ(inst_.grpPeerReadMaxSeq.at("s1|101:g7").partialMax, 60);
  EXPECT_EQ(inst_.grpPeerReadMaxSeq.at("s1|101:g7").allReadMax, 50);
  // A later page of older messages is lifted from the stored marks; between the two marks only "some".
  EXPECT_EQ(Apply({Own(55, 0), Own(30, 1), Own(20, 3)}), (std::vector<int16_t>{2, 3, 3}));
  // A page whose messages say less lowers no mark.
  EXPECT_EQ(Apply({Own(58, 0), Own(10, 2)}), (std::vector<int16_t>{2, 3}));
  EXPECT_EQ(inst_.grpPeerReadMaxSeq.at("s1|101:g7").partialMax, 60);
  EXPECT_EQ(inst_.grpPeerReadMaxSeq.at("s1|101:g7").allReadMax, 50);
}

TEST_F(GroupPeerReadMarks, SpacesAndConversationsKeepTheirOwnMarks) {
  Apply({Own(50, 3)}, "s1", 101, "g7");
  EXPECT_EQ(Apply({Own(40, 0)}, "s2", 101, "g7"), (std::vector<int16_t>{0}));
  EXPECT_EQ(Apply({Own(40, 0)}, "s1", 101, "g8"), (std::vector<int16_t>{0}));
  EXPECT_EQ(Apply({Own(40, 0)}, "s1", 101, "g7"), (std::vector<int16_t>{3}));
  clearGrpPeerReadMaxSeq(inst_);
  EXPECT_EQ(Apply({Own(40, 0)}, "s1", 101, "g7"), (std::vector<int16_t>{0}));
}

}  // namespace
}  // namespace pc::api_impl::peer_read
