// The rules a task applies to its own fields: progress keys, the one space of its targets, the node
// it runs on, the progress text over null entries, the fill-ins of a stored row, and which element
// records a sent copy hands back to the task.
#include <gtest/gtest.h>

#include "export/api_impl/msg/batch_send/batch_send_run.h"
#include "export/api_impl/msg/batch_send/batch_send_store.h"
#include "export/api_impl/msg/batch_send/batch_send_texts.h"

namespace pc::api_impl::batch_send {
namespace {

Target T(std::string node, std::string space, int32_t type, std::string id) {
  return vymodel::BatchConvUniqueModel{std::move(node), std::move(space), type, std::move(id)};
}

TEST(BatchSendTaskRules, TheOneSpaceOfTheTargets) {
  const struct {
    const char* name;
    Targets convs;
    const char* space;
  } cases[] = {
      {"one space, trimmed", {T("n", " s1 ", 100, "a"), std::nullopt, T("n", "s1", 101, "b")}, "s1"},
      {"two spaces", {T("n", "s1", 100, "a"), T("n", "s2", 100, "b")}, ""},
      {"a blank space", {T("n", "s1", 100, "a"), T("n", " ", 100, "b")}, ""},
      {"only null entries", {std::nullopt, std::nullopt}, ""},
      {"no targets", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(batchSendConvsSpaceId(c.convs), c.space) << c.name;
}

TEST(BatchSendTaskRules, KeysNodesAndProgressText) {
  EXPECT_EQ(batchConvProgressKey(T(" n1 ", "s", 101, " g1")), "n1_101_ g1");
  EXPECT_EQ(batchConvProgressKey(std::nullopt), "");

  const Targets convs{std::nullopt, T("  ", "s", 100, "a"), T(" n2 ", "s", 100, "b")};
  EXPECT_EQ(resolveBatchSendNodeId(nullptr, " n9 ", convs), "n9");
  EXPECT_EQ(resolveBatchSendNodeId(nullptr, "", convs), "n2");
  EXPECT_EQ(resolveBatchSendNodeId(nullptr, "", {}), "");

  vymodel::BatchSendTask task;
  EXPECT_EQ(batchSendProgressText(task), "");
  task.conv = {T("n", "s", 100, "a"), std::nullopt, T("n", "s", 100, "b"), T("n", "s", 100, "c")};
  task.progress = {{"n_100_a", 2}, {"n_100_b", 3}, {"n_100_c", 2}, {"n_100_gone", 2}};
  // A null entry counts as a target but never as handed over; a mark without a target never counts.
  EXPECT_EQ(batchSendProgressText(task), "2/4");
}

TEST(BatchSendTaskRules, AStoredRowFillsWhatItsTaskLacks) {
  model_struct::LocalBatchSendTask row{"t1", "s-row", " n-row ", R"({"taskId":"t1","nodeId":" ","createTime":0})", 77};
  auto task = decodeLocalBatchSendTask(&row);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->nodeId, "n-row");
  EXPECT_EQ(task->spaceId, "s-row");
  EXPECT_EQ(task->createTime, 77);

  row.TaskData = R"({"taskId":"t1","nodeId":"n-own","spaceId":"s-own","createTime":5})";
  task = decodeLocalBatchSendTask(&row);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->nodeId, "n-own");
  EXPECT_EQ(task->spaceId, "s-own");
  EXPECT_EQ(task->createTime, 5);

  for (const char* data : {"", "  ", "{", R"({"taskId":""})", R"({"nodeId":"n"})"}) {
    row.TaskData = data;
    EXPECT_FALSE(decodeLocalBatchSendTask(&row)) << data;
  }
  EXPECT_FALSE(decodeLocalBatchSendTask(nullptr));
}

// The road may give a copy records of its own (a long text becomes a file); only records the task's
// message already has are taken back, so the next copy starts from the same kind of message.
TEST(BatchSendTaskRules, ACopyHandsBackOnlyTheElementsTheTaskHas) {
  vymodel::Message task;
  task.elemType = 1;
  task.textElem.emplace().text = "long";
  task.imageElem.emplace();

  vymodel::Message sent = task;
  sent.elemType = 6;
  sent.textElem.reset();
  sent.fileElem.emplace().path = "/tmp/long.txt";
  sent.imageElem->originImage.emplace().objectId = "obj-1";
  sent.msgId = "copy-id";

  adoptElementRecords(task, sent);
  ASSERT_TRUE(task.textElem);
  EXPECT_EQ(task.textElem->text, "long");
  EXPECT_FALSE(task.fileElem);
  EXPECT_EQ(task.elemType, 1);
  EXPECT_TRUE(task.msgId.empty());
  ASSERT_TRUE(task.imageElem && task.imageElem->originImage);
  EXPECT_EQ(task.imageElem->originImage->objectId, "obj-1");
}

}  // namespace
}  // namespace pc::api_impl::batch_send
