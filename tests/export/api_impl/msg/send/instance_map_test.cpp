// The instance-bound mapping of pushed messages: one remind read per conversation and batch, the
// notice switch through its seam, the role mark and friend remark from the instance's caches, and
// the steps other areas install.
#include <gtest/gtest.h>

#include <mutex>

#include "export/api_impl/msg/map/remind.h"
#include "export/api_impl/msg/send/instance_map.h"
#include "export/api_impl/msg/send/map_seams.h"

namespace pc::api_impl::msg_send {
namespace {

using nlohmann::json;

// Only the clientMsgID varies with the index; the session type 101 and group g1 stay fixed.
// However many messages a test maps, they all belong to one conversation, so a count of remind
// reads measures the batch and not the spread of conversations.
std::string PushedGroupText(int i) {
  return R"({"clientMsgID":"c)" + std::to_string(i) +
         R"(","sessionType":101,"groupID":"g1","sendID":"u3","senderNickname":"Carl","contentType":101,"status":2,"textElem":{"text":"hi"}})";
}

class InstanceMapping : public ::testing::Test {
 protected:
  // The installs are not tied to an instance, so they would outlast the test, and the test bodies
  // install lambdas that capture their locals by reference. Putting empty functions back keeps a
  // later test from calling into a dead stack frame. Ending the batch here also covers a test that
  // stopped at a failed ASSERT between begin and end.
  void TearDown() override {
    installMapSeam(&MapSeams::readConvRemind, decltype(MapSeams::readConvRemind){});
    installMapSeam(&MapSeams::noticeSwitchSettingField, decltype(MapSeams::noticeSwitchSettingField){});
    installMapSeam(&MapSeams::uiSpaceMemberSetting, decltype(MapSeams::uiSpaceMemberSetting){});
    installMapSeam(&MapSeams::fillPromptFromLocalEx, MessageStep{});
    msg_map::endRemindBatch();
  }
  std::shared_ptr<core::CoreInstance> inst_ = std::make_shared<core::CoreInstance>(nullptr, "0000ab01");
};

TEST_F(InstanceMapping, AReceivedBatchReadsItsConversationRowOnce) {
  int reads = 0;
  // Captured by reference in the seam, so changing it later alters what the next read returns,
  // with no need to install again.
  int32_t recvOpt = 0;
  installMapSeam(&MapSeams::readConvRemind,
                 std::function<std::optional<msg_map::ConvRemindSnap>(core::CoreInstance*, int32_t, std::string_view)>(
                     [&](core::CoreInstance*, int32_t type, std::string_view id) -> std::optional<msg_map::ConvRemindSnap> {
                       ++reads;
                       EXPECT_EQ(type, 101);
                       EXPECT_EQ(id, "g1");
                       return msg_map::ConvRemindSnap{recvOpt, "Team"};
                     }));
  msg_map::beginRemindBatch();
  for (int i = 0; i < 50; ++i) {
    auto m = ombrixMessageToVY(inst_.get(), PushedGroupText(i));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->isRemind);
    EXPECT_EQ(m->groupName, "Team");
  }
  msg_map::endRemindBatch();
  EXPECT_EQ(reads, 1);

  // The next batch sees a changed receive option; outside a batch every message reads.
  recvOpt = 2;
  // The first batch read option 0 and reminded. Getting false here means the row was read again,
  // so nothing cached in an earlier batch is carried over.
  msg_map::beginRemindBatch();
  EXPECT_FALSE(ombrixMessageToVY(inst_.get(), PushedGroupText(50))->isRemind);
  msg_map::endRemindBatch();
  EXPECT_EQ(reads, 2);
  ombrixMessageToVY(inst_.get(), PushedGroupText(51));
  ombrixMessageToVY(inst_.get(), PushedGroupText(52));
  // One read from each of the two batches plus one for each of these two unbatched messages: 1 + 1
  // + 2 = 4.
  EXPECT_EQ(reads, 4);
}

TEST_F(InstanceMapping, TheNoticeSwitchThroughItsSeam) {
  // A default json is null, which the seam below turns into nullopt, so the first check runs with
  // no setting at all.
  json setting;
  installMapSeam(&MapSeams::noticeSwitchSettingField, std::function<std::string()>([] { return "notifyMacArm64"; }));
  installMapSeam(&MapSeams::uiSpaceMemberSetting,
                 std::function<std::optional<json>(core::CoreInstance*)>(
                     [&](core::CoreInstance*) -> std::optional<json> {
                       if (setting.is_null()) return std::nullopt;
                       return setting;
                     }));
  const auto reminds = [&] { return ombrixMessageToVY(inst_.get(), PushedGroupText(1))->isRemind; };
  EXPECT_TRUE(reminds());  // the setting cannot be loaded
  // Setting loaded but without the key the switch names: the message still reminds, as only an
  // explicit off value silences it.
  setting = json{{"other", 0}};
  EXPECT_TRUE(reminds());
  // Off is recognised across JSON types: the string "0" here and the boolean false next both
  // silence, while the number 1 reminds.
  setting = json{{"notifyMacArm64", "0"}};
  EXPECT_FALSE(reminds());
  setting = json{{"notifyMacArm64", false}};
  EXPECT_FALSE(reminds());
  setting = json{{"notifyMacArm64", 1}};
  EXPECT_TRUE(reminds());
}

TEST_F(InstanceMapping, RoleMarkRemarkAndInstalledSteps) {
  {
    // Both maps are written under the instance's mutex, and the scope releases it before the
    // mapping runs on this same thread.
    std::unique_lock lock(inst_->mu);
    inst_->selectedSpaceShowMarkMap["u3"] = true;
    inst_->selectedSpaceMemberRelationCacheMap["u3"].remark = " Uncle ";
  }
  installMapSeam(&MapSeams::fillPromptFromLocalEx,
                 MessageStep([](core::CoreInstance*, vymodel::Message& out, const sdk_struct::MsgStruct& m) {
                   out.prompt = vymodel::Prompt{};
                   out.prompt->text = "from " + m.ClientMsgID;
                 }));
  // Status 6 turns the text message into a recall tip. The tip names the sender by the cached
  // remark, trimmed from " Uncle ", in preference to the nickname "Carl" on the message.
  auto m = ombrixMessageToVY(
      inst_.get(),
      R"({"clientMsgID":"r1","sessionType":101,"groupID":"g1","sendID":"u3","senderNickname":"Carl","contentType":101,"status":6,"textElem":{"text":"x"}})");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->roleMarkShow);
  ASSERT_TRUE(m->tipsElem);
  EXPECT_EQ(m->tipsElem->text, "\"Uncle\" recalled a message");
  ASSERT_TRUE(m->prompt);
  EXPECT_EQ(m->prompt->text, "from r1");
}

}  // namespace
}  // namespace pc::api_impl::msg_send
