// A run's ledger must store and report what the task itself says after every change: its text the
// same as the task encoded whole, its progress text and marks the same as worked out from the task.
#include <gtest/gtest.h>

#include "export/api_impl/msg/batch_send/batch_send_ledger.h"
#include "export/api_impl/msg/batch_send/batch_send_texts.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::batch_send {
namespace {

Target Conv(std::string space, std::string id) {
  return vymodel::BatchConvUniqueModel{" n1 ", std::move(space), 100, std::move(id)};
}

vymodel::BatchSendTask TaskOf(Targets convs) {
  vymodel::BatchSendTask task;
  task.taskId = "task-1";
  task.nodeId = "n1";
  task.conv = std::move(convs);
  task.msg.emplace();
  task.msg->elemType = 1;
  task.msg->textElem.emplace();
  task.msg->textElem->text = "to \"everyone\" <3";
  task.createTime = 1700000000000;
  for (const auto& conv : task.conv) {
    if (conv) task.progress.try_emplace(batchConvProgressKey(conv), kMarkPending);
  }
  return task;
}

void ExpectSameAsTask(const RunLedger& ledger, const vymodel::BatchSendTask& task, const std::string& step) {
  EXPECT_EQ(ledger.TaskText(), jsonx::Write(task)) << step;
  EXPECT_EQ(ledger.ProgressText(), batchSendProgressText(task)) << step;
  for (size_t i = 0; i < task.conv.size(); ++i) {
    const int16_t expected = task.conv[i] ? task.progress.at(batchConvProgressKey(task.conv[i])) : 0;
    EXPECT_EQ(ledger.Mark(i), expected) << step << " target " << i;
  }
}

TEST(BatchSendRunLedger, TextAndProgressFollowEveryChangeOfARun) {
  // Null entries, a key listed twice, a key with characters JSON escapes, and a stored mark that
  // has no target any more.
  vymodel::BatchSendTask task =
      TaskOf({Conv("s1", "a"), std::nullopt, Conv("s1", "b\"<"), Conv("s1", "a"), Conv(" s1 ", "c")});
  task.progress["n1_100_gone"] = kMarkHandedOver;
  task.spaceId = "s1";
  RunLedger ledger(task);
  EXPECT_EQ(ledger.Space(), "s1");
  ExpectSameAsTask(ledger, task, "start");

  const struct {
    size_t target;
    int16_t mark;
    int16_t status;
  } steps[] = {
      {0, kMarkHandedOver, kTaskSending},  // also marks target 3, the same key
      {1, kMarkHandedOver, kTaskSending},  // a null target has no mark
      {2, kMarkFailed, kTaskSending},
      {4, -12, kTaskSending},              // a wider value moves the later ones
      {4, kMarkHandedOver, kTaskSending},  // and a narrower one back
      {2, kMarkHandedOver, kTaskSent},
      {0, kMarkFailed, kTaskFailed},
  };
  int n = 0;
  for (const auto& s : steps) {
    ledger.SetMark(s.target, s.mark);
    task.status = s.status;
    ExpectSameAsTask(ledger, task, "step " + std::to_string(++n));
  }

  // The message and the texts the run does not keep are read as they stand at each save.
  task.msg->textElem->text = "changed by the send road";
  task.statusText = "Sent";
  task.firstConvName = "Ann";
  ExpectSameAsTask(ledger, task, "message and texts");
}

TEST(BatchSendRunLedger, TasksWithoutTargetsOrMarks) {
  vymodel::BatchSendTask empty = TaskOf({});
  RunLedger none(empty);
  EXPECT_EQ(none.Space(), "");
  ExpectSameAsTask(none, empty, "no targets");

  vymodel::BatchSendTask onlyNull = TaskOf({std::nullopt, std::nullopt});
  RunLedger nulls(onlyNull);
  nulls.SetMark(0, kMarkHandedOver);
  ExpectSameAsTask(nulls, onlyNull, "only null targets");

  vymodel::BatchSendTask mixed = TaskOf({Conv("s1", "a"), Conv("s2", "b")});
  EXPECT_EQ(RunLedger(mixed).Space(), "");
}

}  // namespace
}  // namespace pc::api_impl::batch_send
