// A host sends one message to many conversations through the library's exports, signed in against
// the development node: the refusals before anything is stored, a run with a failing target and its
// progress events, continue without duplicates, one run of a task at a time, the listings with their
// display texts, delete, and a task table that refuses writes.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch_host.h"
#include "node_group.h"
#include "signed_in_suite.h"
#include "tools/devnode/push_plan.h"
#include "tools/jsonx/jsonx.h"

namespace pc::hostsim::batch_abi {
namespace {

constexpr const char* kBatchAccount = "acc-batch";

// The host is static and reached from static helpers and captureless lambdas, so state can carry
// over between tests. Tests therefore use peer and task ids of their own, and event counts are
// compared with a baseline taken at the start of the test.
class BatchSendThroughTheLibrary : public SignedInSuite<BatchSendThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = kBatchAccount;

 protected:
  // A peer's text in a conversation of "main"; waits until the host was told of it, so its row is
  // stored.
  static void PushInto(const std::string& convId, int32_t convType) {
    // Static, so every push in the process gets its own client message id. The wait below
    // recognises its message by that id alone and could not tell a repeated one from an earlier
    // push.
    static int pushes = 0;
    devnode::MsgPlan m{.convId = convId, .convType = convType, .clientMsgID = "push-" + std::to_string(++pushes)};
    // A single chat (100) needs this account as the receiver. A group message (101) needs a
    // sender, and "owner-1" is the owner the tests give their groups.
    if (convType == 100) m.recvID = kBatchAccount;
    if (convType == 101) m.sendID = "owner-1";
    m.content = jsonx::Raw{json{{"text", "hello " + convId}}.dump()};
    devnode::PushPlan p;
    p.spaceId = "main";
    p.operationID = "op-" + m.clientMsgID;
    p.msgs = {m};
    // A fatal assertion in a helper returns only from the helper, so a failed push is recorded but
    // the calling test runs on.
    ASSERT_TRUE(host->node().wss().Push(p));
    ASSERT_TRUE(host->WaitForEventWhere("OnMessageReceived", [&](const Envelope& e) {
      return json::parse(e.data(), nullptr, false).value("msgId", "") == m.clientMsgID;
    }));
  }
  static json Data(const Envelope& e) { return json::parse(e.data(), nullptr, false); }
  // Maps node, conversation type and conversation id, joined by underscores, to the mark of that
  // target's copy, as in "n1_100_peer-f1" to 2. Tests compare the whole map, so a surplus or
  // missing target fails as well. The marks seen here are 1 for not yet sent, 2 for handed over
  // and 3 for failed.
  static std::map<std::string, int> Marks(const json& task) {
    return task.at("progress").get<std::map<std::string, int>>();
  }
};

TEST_F(BatchSendThroughTheLibrary, TargetsWithoutOneSpaceOrUnreadableParametersAreRefusedBeforeAnything) {
  AccountDb db(*host);
  ASSERT_TRUE(db.ok());
  // These three baselines are compared only after all cases have run, so an event, a request or a
  // row left by any one of them shows up at the end.
  const size_t events = host->EventCount("OnBatchSendProgressUpdated");
  const size_t sends = SendRequests(*host);
  const int64_t rows = db.TaskRows();
  // Both "conv" and "msg" are strings that hold JSON. Text that does not parse answers 50999,
  // while a readable list that does not name exactly one non-blank space answers 50110. In the
  // mixed lists the first target is valid, so a check of the first entry alone would let them
  // through.
  const struct {
    const char* name;
    json params;
    int64_t code;
  } cases[] = {
      {"no target", json{{"conv", "[]"}, {"msg", TextMsg("x").dump()}}, 50110},
      {"two spaces",
       json{{"conv", json::array({Target("peer-r1"), Target("peer-r2", 100, "sp-2")}).dump()},
            {"msg", TextMsg("x").dump()}},
       50110},
      {"a target without space",
       json{{"conv", json::array({Target("peer-r1"), Target("peer-r2", 100, "")}).dump()},
            {"msg", TextMsg("x").dump()}},
       50110},
      {"a blank space", json{{"conv", json::array({Target("peer-r1", 100, "  ")}).dump()}, {"msg", TextMsg("x").dump()}},
       50110},
      {"targets that are not JSON", json{{"conv", "[{"}, {"msg", TextMsg("x").dump()}}, 50999},
      {"a message that is not JSON", json{{"conv", json::array({Target("peer-r1")}).dump()}, {"msg", "{"}}, 50999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Envelope answer = Call(*host, "MsgBatchSend", c.params);
    EXPECT_EQ(answer.code(), c.code) << answer.text;
  }
  EXPECT_EQ(db.TaskRows(), rows);
  EXPECT_EQ(host->EventCount("OnBatchSendProgressUpdated"), events);
  EXPECT_EQ(SendRequests(*host), sends);
}

// The second target has no conversation id: the engine refuses to store its copy. The others are
// sent, the call answers that refusal, and the task keeps which copy failed.
TEST_F(BatchSendThroughTheLibrary, AFailingTargetDoesNotStopTheRunAndItsErrorIsAnswered) {
  KnownChat(*host, "peer-f1");
  KnownChat(*host, "peer-f3");
  // The refusal carries no task id to read, so the id is taken from the first event after this
  // count: with `before` events already there, index `before` is the first new one.
  const size_t before = host->EventCount("OnBatchSendProgressUpdated");
  const Envelope answer =
      BatchSend(*host, json::array({Target("peer-f1"), Target(""), Target("peer-f3")}), TextMsg("to three"));
  EXPECT_EQ(answer.code(), 10002) << answer.text;

  const auto events = host->Events("OnBatchSendProgressUpdated");
  ASSERT_GT(events.size(), before);
  const std::string taskId = Data(events[before]).value("taskId", "");
  ASSERT_EQ(taskId.size(), 32u);
  ASSERT_TRUE(WaitRunEnded(*host, taskId));
  const json first = ProgressEvents(*host, taskId).front();
  EXPECT_EQ(first["nodeId"], "n1");
  EXPECT_EQ(first["spaceId"], "main");
  // One opening event, one per target and one closing event. The failed second copy is reported
  // too but does not raise the count, hence 1/3 twice. The run then reaches 2/3 and closes with
  // status 3 because one copy failed.
  EXPECT_EQ(ProgressOf(*host, taskId), (std::vector<Progress>{{1, "Sending", "0/3"},
                                                              {1, "Sending", "1/3"},
                                                              {1, "Sending", "1/3"},
                                                              {1, "Sending", "2/3"},
                                                              {3, "Failed to send", "2/3"}}));
  AccountDb db(*host);
  const auto stored = db.Task(taskId);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["status"], 3);
  // The target without an id still has its entry, under a key that ends in the underscore.
  EXPECT_EQ(Marks(*stored), (std::map<std::string, int>{{"n1_100_peer-f1", 2}, {"n1_100_", 3}, {"n1_100_peer-f3", 2}}));
  // Each copy went out under an id of its own.
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return SendsTo(*host, "peer-f3").size() == 1; }));
  const auto sent1 = SendsTo(*host, "peer-f1");
  const auto sent3 = SendsTo(*host, "peer-f3");
  ASSERT_EQ(sent1.size(), 1u);
  // Indexing sent3 relies on the wait above, which ended only once exactly one send to peer-f3 was
  // there.
  EXPECT_NE(sent1[0].ClientMsgID, sent3[0].ClientMsgID);
  EXPECT_NE(sent1[0].ClientMsgID, taskId);
}

// The node refuses a copy after the road handed it over: its conversation shows it failed, where the
// host sends it again; the task counts it handed over.
TEST_F(BatchSendThroughTheLibrary, ACopyTheNodeRefusesFailsInItsConversationAndKeepsItsMark) {
  KnownChat(*host, "peer-n1");
  KnownChat(*host, "peer-n2");
  // The scripted answers are used up in order, so the first copy, to peer-n1, is accepted and the
  // second, to peer-n2, gets the error. They have to be in place before the batch starts.
  host->node().wss().answers().Script(interaction::ReqIdSendMsg,
                                      {devnode::AnswerStep::Now(), devnode::AnswerStep::Error(1004, "refused")});
  const Envelope answer = BatchSend(*host, json::array({Target("peer-n1"), Target("peer-n2")}), TextMsg("two"));
  ASSERT_EQ(answer.code(), 0) << answer.text;
  const std::string taskId = answer.data();
  ASSERT_EQ(taskId.size(), 32u) << answer.text;
  ASSERT_TRUE(WaitRunEnded(*host, taskId));
  EXPECT_EQ(ProgressOf(*host, taskId).back(), (Progress{2, "Sent", "2/2"}));

  // The node's refusal comes back apart from the run, so the test waits for it. The filter needs
  // both the conversation and status 3, since other message changes are reported under the same
  // event name.
  auto failed = host->WaitForEventWhere("OnMessageChanged", [](const Envelope& e) {
    const json j = json::parse(e.data(), nullptr, false);
    return j.value("convId", "") == "peer-n2" && j.value("status", 0) == 3;
  });
  ASSERT_TRUE(failed);
  EXPECT_EQ(Data(*failed)["textElem"]["text"], "two");
  AccountDb db(*host);
  // Read only after the failure event was seen. Read earlier, a mark of 2 would not prove that the
  // refusal leaves it alone.
  const auto stored = db.Task(taskId);
  ASSERT_TRUE(stored);
  EXPECT_EQ(Marks(*stored), (std::map<std::string, int>{{"n1_100_peer-n1", 2}, {"n1_100_peer-n2", 2}}));
  EXPECT_EQ((*stored)["status"], 2);
}

TEST_F(BatchSendThroughTheLibrary, ContinueSendsOnlyToTargetsWithoutAHandedOverCopy) {
  KnownChat(*host, "peer-c2");
  AccountDb db(*host);
  const std::vector<json> targets{Target("peer-c1"), Target("peer-c2"), Target("peer-c3")};
  // Marks pair with targets by position: peer-c1 and peer-c3 are already handed over and peer-c2
  // failed. PutTask answers an empty string when the row was written.
  ASSERT_EQ(db.PutTask(StoredTask("task-continue", targets, {2, 3, 2}, 1700000000000), "main", 1700000000000), "");

  const Envelope answer = Call(*host, "MsgContinueBatchSend", json{{"taskId", "task-continue"}});
  ASSERT_EQ(answer.code(), 0) << answer.text;
  EXPECT_EQ(Data(answer), json({{"ok", true}}));
  ASSERT_TRUE(WaitRunEnded(*host, "task-continue"));
  // Counting starts from the two copies already marked 2, so the opening event says 2/3, not 0/3.
  // The skipped targets cause no events of their own.
  EXPECT_EQ(ProgressOf(*host, "task-continue"),
            (std::vector<Progress>{{1, "Sending", "2/3"}, {1, "Sending", "3/3"}, {2, "Sent", "3/3"}}));
  // Waiting for the expected send first gives the two emptiness checks below their weight; checked
  // at once, they could pass merely because nothing had gone out yet.
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return SendsTo(*host, "peer-c2").size() == 1; }));
  EXPECT_TRUE(SendsTo(*host, "peer-c1").empty());
  EXPECT_TRUE(SendsTo(*host, "peer-c3").empty());
  const auto stored = db.Task("task-continue");
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["status"], 2);
  EXPECT_EQ(Marks(*stored),
            (std::map<std::string, int>{{"n1_100_peer-c1", 2}, {"n1_100_peer-c2", 2}, {"n1_100_peer-c3", 2}}));
  // Continuing rewrites status and marks but must keep the creation time.
  EXPECT_EQ((*stored)["createTime"], 1700000000000);
}

// Two continues of one task at once: the second waits for the first and finds nothing left to send.
TEST_F(BatchSendThroughTheLibrary, TwoRunsOfOneTaskSendEveryCopyOnce) {
  std::vector<json> targets;
  for (int i = 0; i < 12; ++i) {
    const std::string id = "peer-twice-" + std::to_string(i);
    KnownChat(*host, id);
    targets.push_back(Target(id));
  }
  // Slow answers keep the engine's send workers busy, so the runs overlap.
  std::vector<devnode::AnswerStep> slow(targets.size(), devnode::AnswerStep::After(std::chrono::milliseconds(50)));
  host->node().wss().answers().Script(interaction::ReqIdSendMsg, slow);
  AccountDb db(*host);
  // Every mark is 1, so either run alone would have all twelve copies to send, and runs that did
  // not exclude each other would store duplicates.
  ASSERT_EQ(db.PutTask(StoredTask("task-twice", targets, std::vector<int>(targets.size(), 1), 1700000000000), "main",
                       1700000000000),
            "");
  auto run = [] { return Call(*host, "MsgContinueBatchSend", json{{"taskId", "task-twice"}}).code(); };
  // The launch policy matters: without std::launch::async the library may defer a call until
  // get(), and the two runs would then simply follow each other.
  auto a = std::async(std::launch::async, run);
  auto b = std::async(std::launch::async, run);
  EXPECT_EQ(a.get(), 0);
  EXPECT_EQ(b.get(), 0);
  // Both calls run the task, the second with nothing to send, so two run ends are awaited.
  ASSERT_TRUE(WaitRunEnded(*host, "task-twice", 2));
  // Every copy is stored before its run goes on: what the store holds once both calls answered is
  // every copy there will be.
  for (const auto& t : targets) EXPECT_EQ(db.OwnCopiesTo(t["convId"], kBatchAccount), 1) << t["convId"];
  EXPECT_EQ(ProgressOf(*host, "task-twice").back(), (Progress{2, "Sent", "12/12"}));
}

// A left group and a conversation never stored cannot take a copy; a group where only managers may
// write still can.
TEST_F(BatchSendThroughTheLibrary, TheTargetsOfATaskAreListedWithWhetherTheyCanReceive) {
  KnownChat(*host, "peer-l1");
  PushInto("peer-l1", 100);
  SetNodeGroup(*host, "g-left", "owner-1", {}, {}, "", 2);
  PushInto("g-left", 101);
  SetNodeGroup(*host, "g-muted", "owner-1", {}, vymodel::JsonObject{{"muteType", "admin"}});
  PushInto("g-muted", 101);
  AccountDb db(*host);
  // The list mixes a stored chat, two stored groups, a chat that exists only in the task and a
  // target with an empty id.
  const std::vector<json> targets{Target("peer-l1"), Target("g-left", 101), Target("g-muted", 101),
                                  Target("peer-never"), Target("", 100)};
  ASSERT_EQ(db.PutTask(StoredTask("task-list", targets, {2, 3, 2, 3, 3}, 1700000000000), "main", 1700000000000), "");

  const Envelope answer = Call(*host, "MsgBatchSendConvList", json{{"nodeId", "n1"}, {"taskId", "task-list"}});
  ASSERT_EQ(answer.code(), 0) << answer.text;
  const json items = Data(answer);
  // Fatal, because the loop below indexes four items.
  ASSERT_EQ(items.size(), 4u) << answer.data();  // the target without an id is not listed
  const struct {
    const char* convId;
    int convType;
    const char* showName;
    // Zero means the target can take a copy and 1 that it cannot, the reverse of what the field
    // name suggests.
    int valid;
    const char* validText;
  } want[] = {{"peer-l1", 100, "Name peer-l1", 0, ""},
              {"g-left", 101, "name of g-left", 1, "Invalid"},
              {"g-muted", 101, "name of g-muted", 0, ""},
              {"peer-never", 100, "Unknown session", 1, "Invalid"}};
  // Items are compared by index, so the listing must also keep the order of the task's targets.
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(want[i].convId);
    EXPECT_EQ(items[i]["showName"], want[i].showName);
    EXPECT_EQ(items[i]["valid"], want[i].valid);
    EXPECT_EQ(items[i]["validText"], want[i].validText);
    EXPECT_EQ(items[i]["unique"],
              json({{"nodeId", "n1"}, {"spaceId", "main"}, {"convType", want[i].convType}, {"convId", want[i].convId}}));
  }
}

TEST_F(BatchSendThroughTheLibrary, TasksOfTheSpaceAreListedNewestFirstWithTheirTexts) {
  // The expected texts depend on this offset: 10:07 UTC plus eight hours is listed as 18:07. It
  // must be set before the listing is asked for.
  ASSERT_EQ(host->lib().CallSync("SetupTimeZoneSync", R"({"offset":8})", host->Ctx().c_str()), R"({"ok":true})");
  KnownChat(*host, "peer-t1");
  PushInto("peer-t1", 100);
  AccountDb db(*host);
  // 2020-03-05 10:07 UTC and a day later.
  const int64_t older = 1583402820000, newer = older + 86400000;
  const std::vector<json> four{Target("peer-t1"), Target("peer-t2"), Target("peer-t3"), Target("peer-t4")};
  // Only marks of 2 count as progress, so {2, 2, 3, 1} is listed as "2/4".
  ASSERT_EQ(db.PutTask(StoredTask("task-four", four, {2, 2, 3, 1}, older), "main", older), "");
  ASSERT_EQ(db.PutTask(StoredTask("task-one", {Target("peer-t5")}, {2}, newer), "main", newer), "");
  ASSERT_EQ(db.PutTask(StoredTask("task-elsewhere", {Target("peer-t6", 100, "sp-9")}, {2}, newer, "sp-9"), "sp-9",
                       newer),
            "");
  // A row filed under "main" whose targets are elsewhere is no task of "main".
  ASSERT_EQ(db.PutTask(StoredTask("task-misfiled", {Target("peer-t7", 100, "sp-9")}, {2}, newer, "sp-9"), "main",
                       newer),
            "");

  const Envelope answer = Call(*host, "MsgBatchSendTaskList", json{{"nodeId", ""}, {"spaceId", "main"}});
  ASSERT_EQ(answer.code(), 0) << answer.text;
  json listed = json::array();
  for (const auto& t : Data(answer)) {
    // Tasks left by other tests may be listed too, so only this test's ids are kept. The two that
    // must not appear are among them on purpose: if either were listed, the size would no longer
    // be 2.
    if (t["taskId"] == "task-four" || t["taskId"] == "task-one" || t["taskId"] == "task-elsewhere" ||
        t["taskId"] == "task-misfiled") {
      listed.push_back(t);
    }
  }
  ASSERT_EQ(listed.size(), 2u) << answer.data();
  EXPECT_EQ(listed[0]["taskId"], "task-one");
  EXPECT_EQ(listed[0]["firstConvName"], "Unknown session");
  EXPECT_EQ(listed[0]["convDescText"], "Unknown session");
  EXPECT_EQ(listed[0]["progressText"], "1/1");
  EXPECT_EQ(listed[0]["createFormatTime"], "Mar 6, 2020 18:07");
  EXPECT_EQ(listed[1]["taskId"], "task-four");
  EXPECT_EQ(listed[1]["statusText"], "Failed to send");
  EXPECT_EQ(listed[1]["progressText"], "2/4");
  EXPECT_EQ(listed[1]["firstConvName"], "Name peer-t1");
  // The number covers all four targets, the named one included. A task with a single target shows
  // just the name.
  EXPECT_EQ(listed[1]["convDescText"], "Name peer-t1 and 4 chats");
  EXPECT_EQ(listed[1]["createFormatTime"], "Mar 5, 2020 18:07");
  EXPECT_EQ(listed[1]["spaceId"], "main");

  EXPECT_EQ(Call(*host, "MsgBatchSendTaskList", json{{"nodeId", ""}, {"spaceId", " "}}).code(), 50110);
}

TEST_F(BatchSendThroughTheLibrary, DeleteListAndContinueOfTasksThatAreNotStored) {
  AccountDb db(*host);
  ASSERT_EQ(db.PutTask(StoredTask("task-delete", {Target("peer-d1")}, {2}, 1700000000000), "main", 1700000000000), "");
  // The cases run in order and build on each other: the first deletes "task-delete", so the later
  // listing and continue find no task. Deleting an unknown id succeeds, and listing an empty id
  // gives an empty list, but a blank id on delete or an absent task on continue answers 50140.
  const struct {
    const char* op;
    json params;
    int64_t code;
    const char* data;
  } cases[] = {
      {"MsgDeleteBatchSendTask", json{{"taskId", "task-delete"}}, 0, R"({"ok":true})"},
      {"MsgDeleteBatchSendTask", json{{"taskId", "task-never"}}, 0, R"({"ok":true})"},
      {"MsgDeleteBatchSendTask", json{{"taskId", "  "}}, 50140, ""},
      {"MsgBatchSendConvList", json{{"nodeId", "n1"}, {"taskId", "task-delete"}}, 0, "[]"},
      {"MsgBatchSendConvList", json{{"nodeId", "n1"}, {"taskId", ""}}, 0, "[]"},
      {"MsgContinueBatchSend", json{{"taskId", "task-delete"}}, 50140, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.params.dump());
    const Envelope answer = Call(*host, c.op, c.params);
    EXPECT_EQ(answer.code(), c.code) << answer.text;
    // Refused cases are checked by code alone; their empty data column is not compared.
    if (c.code == 0) {
      EXPECT_EQ(answer.data(), c.data);
    }
  }
  EXPECT_FALSE(db.Task("task-delete"));
}

// The task table refuses every write: the run goes on, reports its progress and answers its id.
TEST_F(BatchSendThroughTheLibrary, AStoreThatRefusesWritesNeitherStopsTheRunNorItsEvents) {
  KnownChat(*host, "peer-s1");
  AccountDb db(*host);
  // SQLite fires this before each row inserted into the table, and RAISE(ABORT) makes the
  // statement fail with the given message. Reads still work, so the missing row can be checked
  // afterwards.
  ASSERT_EQ(db.Exec("CREATE TRIGGER refuse_tasks BEFORE INSERT ON local_batch_send_task "
                    "BEGIN SELECT RAISE(ABORT, 'task table refuses'); END;"),
            "");
  const Envelope answer = BatchSend(*host, json::array({Target("peer-s1")}), TextMsg("unsaved"));
  // Dropped before any fatal assertion on the answer, since an early return would leave the
  // trigger in the account's database for later tests.
  EXPECT_EQ(db.Exec("DROP TRIGGER refuse_tasks;"), "");
  ASSERT_EQ(answer.code(), 0) << answer.text;
  const std::string taskId = answer.data();
  ASSERT_TRUE(WaitRunEnded(*host, taskId));
  EXPECT_EQ(ProgressOf(*host, taskId),
            (std::vector<Progress>{{1, "Sending", "0/1"}, {1, "Sending", "1/1"}, {2, "Sent", "1/1"}}));
  // No row was ever stored, so the progress events above cannot have depended on reading the task
  // back.
  EXPECT_FALSE(db.Task(taskId));
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return SendsTo(*host, "peer-s1").size() == 1; }));
  EXPECT_TRUE(SignedInHost::WaitUntil(
      [&] { return host->LogText().find("saveBatchSendTask failed taskId=" + taskId) != std::string::npos; }));
}

}  // namespace
}  // namespace pc::hostsim::batch_abi
