// The unread reports on a real account database held by a signed-in engine session, with the
// instance's own replace queue and the application event queue delivering to a recording host.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <tuple>
#include <limits>

#include <nlohmann/json.hpp>

#include "compat/kv/kv.h"
#include "engine_fake.h"
#include "export/api_impl/conv/unread_reports/folder_unread.h"
#include "export/api_impl/conv/unread_reports/joined_space_backfill.h"
#include "export/api_impl/conv/unread_reports/space_unread_report.h"
#include "export/api_impl/conv/unread_reports/unread_store.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/space/joined/snapshot.h"
#include "listener_fakes.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/db/database.h"

namespace pc::api_impl::unread_reports {
namespace {

using listener_test::RecordingListener;
using Json = nlohmann::json;

// The largest count a report can carry; sums stop here.
constexpr int32_t kCountMax = std::numeric_limits<int32_t>::max();

// A scripted session whose account database is real.
class StoreUserContext : public pc::testing::ScriptedUserContext {
 public:
  // Hands the account database to the code under test. It is empty until the fixture's SetUp opens
  // one.
  std::shared_ptr<db_interface::DataBase> DB() const override { return db; }
  std::shared_ptr<db::DataBase> db;
};

// The unread count comes from maxUi minus read: 7 and 4 give 3, while a read position past the
// end, such as 10 and 12, gives 0.
model_struct::LocalConversation Row(std::string space, std::string conv, int64_t maxUi, int64_t read = 0) {
  model_struct::LocalConversation row;
  row.SpaceId = std::move(space);
  row.ConvId = std::move(conv);
  row.ConvType = 1;
  row.MaxUiSeq = maxUi;
  row.ReadUiSeq = read;
  // A fixed send time, so a test can hide a row by giving it a later HideTime such as 2000.
  row.LastMsgSendTime = 1000;
  return row;
}

// One unread event as the host received it.
struct Told {
  // One of "space", "folder" or "total"; a total has no id, so its space stays empty.
  std::string name;
  std::string space;  // spaceId, or the folder id for folder events
  int64_t count;
  // Lets a test compare whole event lists, which also catches events that were not expected.
  bool operator==(const Told&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Told& t) { return os << t.name << "(" << t.space << "," << t.count << ")"; }

// Reports run on the instance's replace queue, read the database and put events on the application
// queue, which delivers them to host_. The helpers wait along that same path before looking at the
// result.
class UnreadReports : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    auto [d, err] = db::NewDataBase(nullptr, "acc1", (base_ / "db").string(), 3);
    ASSERT_EQ(err, nullptr);
    session_->db = d;
    inst_ = std::make_shared<core::CoreInstance>(session_, "0000000b");
    auto cfg = std::make_shared<core::CoreCfg>();
    // Node and account are part of the stored keys and of the event payloads, so they must match
    // the "n1" and "acc1" used in the tests.
    cfg->selectNodeId = "n1";
    cfg->selectAccountId = "acc1";
    inst_->cfg = cfg;
    inst_->accountID = "acc1";
    inst_->listener = host_;
    inst_->instanceListenerQueue = queue::MakeAsyncSerialQueue();
    core_ = std::make_shared<core::Core>(inst_);
    // Counts reach the host only while their core is the active one, so the fixture makes it
    // active before a report runs.
    active_.Set(core_);
    ASSERT_EQ(session_->Login(ccontext::Context::Background(), "acc1", "t"), nullptr);
    // Starts with "main" as the sole joined space.
    Joined({});
  }
  void TearDown() override {
    // The order matters: a report reads the database and posts events. The report queue is
    // therefore stopped first, then the events are drained, and the database is closed last.
    inst_->quitFolderUnreadQueue();
    listener_test::Drain({inst_});
    if (session_->db) session_->db->Close(nullptr);
    CoreEnvTest::TearDown();
  }

  void Insert(std::vector<model_struct::LocalConversation> rows) {
    ASSERT_EQ(session_->db->BatchInsertConversationList(nullptr, rows), nullptr);
  }
  // A read position of 0 in the given row does not reset the stored one. Updating with Row("s1",
  // "e", 8) over a row stored with read 4 yields 4 unread, not 8.
  void Update(const model_struct::LocalConversation& row) {
    ASSERT_EQ(session_->db->BatchUpdateConversationList(nullptr, {row}), nullptr);
  }
  // The slot's joined spaces besides "main".
  void Joined(const std::vector<std::string>& spaces) {
    joined_space::Json list = joined_space::Json::array();
    for (const auto& s : spaces) list.push_back({{"spaceId", s}});
    // "main" has an entry of its own beside the list. The snapshot is saved for the same node and
    // account that the instance is configured with.
    joined_space::saveJoinedSpaceSnapshot("n1", "acc1", joined_space::Json{{"main", joined_space::defaultJoinedMain()}, {"list", list}});
  }

  void WaitReports() {
    queue::AsyncSerialReplaceQueuePtr q;
    {
      // The pointer is copied under the lock because quitting and dispatching replace the queue.
      // The wait happens after unlocking, so a job that needs this mutex can still finish.
      std::lock_guard lock(inst_->folderUnreadMu);
      q = inst_->folderUnreadQueue;
    }
    if (q) q->WaitIdle();
    // Drained after the reports, since a running report can still add events.
    listener_test::Drain({inst_});
  }
  // Runs one report through the instance's queue and answers the unread events it sent.
  std::vector<Told> FolderReport() {
    // The job holds a shared pointer of its own, so the instance lives at least until the job is
    // done.
    dispatchFolderUnreadReport(*inst_, [inst = inst_] { reportFolderConvUnreadCountsNow(*inst, "op"); });
    return TakeEvents();
  }
  std::vector<Told> SpaceReport(bool force) {
    dispatchSpaceUnreadReport(*inst_, [inst = inst_, force] { reportSpaceUnreadCountsNow(*inst, "op", force); });
    return TakeEvents();
  }
  std::vector<Told> TakeEvents() {
    WaitReports();
    std::vector<Told> out;
    const auto all = host_->Events();
    // Starts at the first event not yet taken, so a test sees what its latest report sent and not
    // the events of earlier ones.
    for (size_t i = seen_; i < all.size(); ++i) {
      const auto& e = all[i];
      auto j = Json::parse(e.payload);
      if (e.name == "OnSpaceUnreadCountChanged") {
        EXPECT_EQ(j["nodeId"], "n1");
        out.push_back({"space", j["spaceId"], j["unreadCount"]});
      } else if (e.name == "OnFolderConvUnreadCountChanged") {
        EXPECT_EQ(j["nodeId"], "n1");
        // Folder events name the space shown at the time of this check, so a test changes the
        // shown space between reports and not between a report and this call.
        EXPECT_EQ(j["spaceId"], inst_->uiSpaceId());
        out.push_back({"folder", j["folderId"], j["unreadCount"]});
      } else if (e.name == "OnTotalUnreadCountChanged") {
        out.push_back({"total", "", j["totalUnreadCount"]});
      }
    }
    // Moves past events of other names too; they are skipped and not looked at again.
    seen_ = all.size();
    return out;
  }

  std::shared_ptr<StoreUserContext> session_ = std::make_shared<StoreUserContext>();
  std::shared_ptr<RecordingListener> host_ = std::make_shared<RecordingListener>();
  core::CoreInstancePtr inst_;
  core::CorePtr core_;
  listener_test::ActiveCoreScope active_;
  size_t seen_ = 0;
};

std::vector<Told> Sorted(std::vector<Told> v) {
  // The count is left out of the key: tests compare which events came with which counts, not the
  // order of sending.
  std::sort(v.begin(), v.end(), [](const Told& a, const Told& b) { return std::tie(a.name, a.space) < std::tie(b.name, b.space); });
  return v;
}

TEST_F(UnreadReports, ReportsWaitingBehindARunningOneCollapseToTheNewest) {
  std::promise<void> started;
  std::promise<void> release;
  // A shared future can be copied, which the queued job needs: a function object must be copyable,
  // and a plain future is not.
  auto gate = release.get_future().share();
  std::mutex mu;
  std::vector<int> ran;
  auto work = [&](int n) {
    // The number is captured by value because the parameter is gone by the time the queue runs the
    // job.
    return [&, n] {
      std::lock_guard lock(mu);
      ran.push_back(n);
    };
  };
  dispatchFolderUnreadReport(*inst_, [&, gate] {
    work(1)();
    started.set_value();
    gate.wait();
  });
  // Job 1 must be running before the others are queued. If it were still waiting, job 2 could take
  // its place and the gate would never be reached.
  started.get_future().wait();
  dispatchFolderUnreadReport(*inst_, work(2));
  dispatchFolderUnreadReport(*inst_, work(3));
  release.set_value();
  WaitReports();
  // Job 2 was waiting when job 3 arrived and was replaced, while the running job 1 was left alone.
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

// A folder report waiting behind a running one is the only report of the folder badges it was
// queued for: a later space report (the space badges only) must not take its place, while a later
// folder report takes the place of a waiting space report.
TEST_F(UnreadReports, ASpaceReportNeverTakesThePlaceOfAWaitingFolderReport) {
  std::mutex mu;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    // Captures the text by value, since the job runs after this call has returned.
    return [&, what] {
      std::lock_guard lock(mu);
      ran.push_back(what);
    };
  };
  // Holds the queue with a running job, queues the given ones behind it and lets go. The gate job
  // records nothing, so ran lists just the queued jobs that got to run.
  auto runBehindAGate = [&](std::vector<std::function<void()>> queued) {
    std::promise<void> started;
    std::promise<void> release;
    auto gate = release.get_future().share();
    dispatchFolderUnreadReport(*inst_, [&, gate] {
      started.set_value();
      gate.wait();
    });
    started.get_future().wait();
    for (auto& q : queued) q();
    release.set_value();
    // Needed before returning: the gate job refers to promises that live in this call.
    WaitReports();
  };
  runBehindAGate({[&] { dispatchFolderUnreadReport(*inst_, note("folder")); },
                  [&] { dispatchSpaceUnreadReport(*inst_, note("space")); }});
  EXPECT_EQ(ran, std::vector<std::string>{"folder"});
  ran.clear();
  // The reverse order ends the same way: the folder report pushes out the space report that was
  // waiting.
  runBehindAGate({[&] { dispatchSpaceUnreadReport(*inst_, note("space")); },
                  [&] { dispatchFolderUnreadReport(*inst_, note("folder")); }});
  EXPECT_EQ(ran, std::vector<std::string>{"folder"});
  ran.clear();
  // Between two space reports the later one wins, as it does between folder reports.
  runBehindAGate({[&] { dispatchSpaceUnreadReport(*inst_, note("space 1")); },
                  [&] { dispatchSpaceUnreadReport(*inst_, note("space 2")); }});
  EXPECT_EQ(ran, std::vector<std::string>{"space 2"});
  ran.clear();
  // A joined-space backfill ends with a space report of its own.
  runBehindAGate({[&] { dispatchFolderUnreadReport(*inst_, note("folder")); }, [&] { runJoinedSpaceBackfill(inst_); }});
  // The backfill's closing space report gives way to the waiting folder report like any other
  // space report.
  EXPECT_EQ(ran, std::vector<std::string>{"folder"});
}

TEST_F(UnreadReports, QuittingDropsWaitingReportsAndTheNextDispatchStartsAFreshQueue) {
  // Marks 4 as already told for this badge, so that the check after quitting shows whether the
  // record was dropped.
  recordFolderUnreadCount(*inst_, "n1", "all", 4);
  std::promise<void> started;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::mutex mu;
  std::vector<int> ran;
  auto note = [&](int n) {
    std::lock_guard lock(mu);
    ran.push_back(n);
  };
  dispatchFolderUnreadReport(*inst_, [&, gate] {
    note(1);
    started.set_value();
    gate.wait();
  });
  started.get_future().wait();
  dispatchFolderUnreadReport(*inst_, [&] { note(2); });
  // Kept because quitting detaches the queue from the instance, and the test still has to wait for
  // job 1 on it.
  auto old = inst_->folderUnreadQueue;
  inst_->quitFolderUnreadQueue();
  release.set_value();
  // WaitReports would look at the instance's current queue, so the old one is waited for directly.
  old->WaitIdle();
  EXPECT_TRUE(folderUnreadCountChanged(*inst_, "n1", "all", 4)) << "the told counts go with the queue";
  dispatchFolderUnreadReport(*inst_, [&] { note(3); });
  WaitReports();
  EXPECT_NE(inst_->folderUnreadQueue, old);
  // Job 2 was dropped with the old queue, and job 3 ran on the new one.
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST_F(UnreadReports, AFolderReportReplacesAWaitingForcedSpaceReportAndIsNotForced) {
  Insert({Row("main", "a", 2)});
  // Tells the counts once, so a later report has nothing new unless it is forced.
  ASSERT_FALSE(FolderReport().empty());
  std::promise<void> started;
  std::promise<void> release;
  auto gate = release.get_future().share();
  dispatchFolderUnreadReport(*inst_, [&, gate] {
    started.set_value();
    gate.wait();
  });
  started.get_future().wait();
  // The forced space report is queued through the folder dispatch, so it ranks like the folder
  // report that follows and can be replaced by it.
  dispatchFolderUnreadReport(*inst_, [inst = inst_] { reportSpaceUnreadCountsNow(*inst, "op", true); });
  dispatchFolderUnreadReport(*inst_, [inst = inst_] { reportFolderConvUnreadCountsNow(*inst, "op"); });
  release.set_value();
  // Had the forced flag passed on to the replacing report, "main", "all" and the total would have
  // been sent again.
  EXPECT_EQ(TakeEvents(), std::vector<Told>{}) << "nothing changed and nothing was forced";
}

TEST_F(UnreadReports, UnchangedCountsAreNotSentAgainUntilTheReportIsReset) {
  // Nothing was told before, so even zeros are news: four folder badges, one space and the total.
  EXPECT_EQ(Sorted(FolderReport()),
            (std::vector<Told>{{"folder", "all", 0}, {"folder", "filter_frd", 0}, {"folder", "filter_grp", 0}, {"folder", "filter_unread", 0}, {"space", "main", 0}, {"total", "", 0}}));
  EXPECT_EQ(loadFolderUnreadCountKV("n1", "acc1", "all"), 0);
  EXPECT_EQ(FolderReport(), std::vector<Told>{});
  // The reset covers the folder badges; the space and total counts stay told, which is why they
  // are missing from the next list.
  resetFolderUnreadReport(*inst_);
  EXPECT_EQ(FolderReport(), (std::vector<Told>{{"folder", "all", 0}, {"folder", "filter_frd", 0}, {"folder", "filter_grp", 0}, {"folder", "filter_unread", 0}}))
      << "zeros are sent again after a reset";
  // A sign-out forgets them the same way.
  inst_->clearAccountInfo();
  // The account has to be put back after the sign-out, because a report without an account sends
  // nothing.
  inst_->accountID = "acc1";
  EXPECT_EQ(FolderReport(), (std::vector<Told>{{"folder", "all", 0}, {"folder", "filter_frd", 0}, {"folder", "filter_grp", 0}, {"folder", "filter_unread", 0}}));
}

TEST_F(UnreadReports, AnInstanceWithoutAnyAccountSendsAndStoresNothing) {
  Insert({Row("main", "a", 2)});
  auto anonymous = std::make_shared<StoreUserContext>();
  // Shares the database that holds the unread row, so the silence comes from the empty account and
  // not from having no data.
  anonymous->db = session_->db;
  ASSERT_EQ(anonymous->Login(ccontext::Context::Background(), "", "t"), nullptr);
  auto inst = std::make_shared<core::CoreInstance>(anonymous, "0000000c");
  inst->cfg = inst_->cfg;
  inst->listener = host_;
  // Made active, so that an inactive core cannot be the reason for the missing events.
  active_.Set(std::make_shared<core::Core>(inst));
  dispatchFolderUnreadReport(*inst, [inst] { reportFolderConvUnreadCountsNow(*inst, "op"); });
  dispatchFolderUnreadReport(*inst, [inst] { reportSpaceUnreadCountsNow(*inst, "op", true); });
  // TakeEvents waits on the queue of inst_, not on this instance's, so this one is waited for
  // first.
  inst->folderUnreadQueue->WaitIdle();
  EXPECT_EQ(TakeEvents(), std::vector<Told>{});
  EXPECT_FALSE(loadFolderUnreadCountKV("n1", "", "all"));
  // Looks at the raw bytes as well: the typed load also gives nothing for a stored text it cannot
  // parse.
  EXPECT_FALSE(kv::GetBytes(kv::kScopeBlank, folderUnreadCountKVKey("n1", "", "all")));
  EXPECT_FALSE(kv::GetBytes(kv::kScopeBlank, spaceUnreadNodeKVKey("n1", "")));
  // TearDown quits the queue of inst_ alone, so this instance has to end its own.
  inst->quitFolderUnreadQueue();
}

TEST_F(UnreadReports, SpaceCountsFollowTheRowsOfTheJoinedSpacesOnly) {
  // Read past its last message, so its count of 1 comes from the mark and not from the sequences.
  auto markedRead = Row("main", "marked", 10, 12);
  markedRead.MarkUnread = true;
  auto muted = Row("main", "muted", 5);
  muted.RecvOpt = 2;
  auto hidden = Row("main", "hidden", 5);
  hidden.HideTime = 2000;
  // In "main" just the marked row counts, giving 1. In "s1", 7 minus 4 gives 3. The row in "s2"
  // has 9 unread but its space is not joined.
  Insert({markedRead, Row("main", "read", 10, 12), muted, hidden, Row("s1", "e", 7, 4), Row("s2", "f", 9)});
  Joined({"s1"});

  EXPECT_EQ(Sorted(FolderReport()), (std::vector<Told>{{"folder", "all", 1},
                                                       {"folder", "filter_frd", 0}, {"folder", "filter_grp", 0}, {"folder", "filter_unread", 0},
                                                       {"space", "main", 1},
                                                       {"space", "s1", 3},
                                                       {"total", "", 4}}))
      << "marked unread counts 1, read, muted and hidden rows 0, an unjoined space nothing";
  EXPECT_EQ(loadSpaceUnreadKV("n1", "acc1", "main"), 1);
  EXPECT_EQ(loadSpaceUnreadKV("n1", "acc1", "s1"), 3);
  // The space that is not joined gets no stored value at all, not a stored 0.
  EXPECT_FALSE(loadSpaceUnreadKV("n1", "acc1", "s2"));
  EXPECT_EQ(loadSpaceUnreadNodeKV("n1", "acc1"), 4);

  // A new message in one space: only that space and the total move.
  Update(Row("s1", "e", 8));
  // 8 minus the stored read position 4 gives 4, and the total goes from 4 to 1 + 4 = 5.
  EXPECT_EQ(Sorted(FolderReport()), (std::vector<Told>{{"space", "s1", 4}, {"total", "", 5}}));
  // The unmarked read conversation gains a message in the shown space: its badge and "all" move.
  Update(Row("main", "read", 13));
  // 13 minus 12 adds 1 to the marked row's 1, so "main" shows 2 and the total becomes 2 + 4 = 6.
  EXPECT_EQ(Sorted(FolderReport()), (std::vector<Told>{{"folder", "all", 2}, {"space", "main", 2}, {"total", "", 6}}));

  // A space that leaves the joined list is told once more with 0, then no longer.
  Joined({});
  // The total drops by the 4 of "s1". The "all" badge of "main" is still 2 and is not repeated.
  EXPECT_EQ(Sorted(SpaceReport(false)), (std::vector<Told>{{"space", "s1", 0}, {"total", "", 2}}));
  EXPECT_EQ(SpaceReport(false), std::vector<Told>{});

  // Forced: every joined space, "all" and the total, though nothing changed.
  EXPECT_EQ(Sorted(SpaceReport(true)), (std::vector<Told>{{"folder", "all", 2}, {"space", "main", 2}, {"total", "", 2}}));
}

TEST_F(UnreadReports, TheFolderAllCountIsThatOfTheShownSpace) {
  Insert({Row("main", "a", 2), Row("s1", "b", 5)});
  Joined({"s1"});
  // With "s1" shown, "all" must be 5: neither the 2 of "main" nor the total of 7.
  inst_->setCurrentSpaceId("s1");
  EXPECT_EQ(Sorted(FolderReport()), (std::vector<Told>{{"folder", "all", 5},
                                                       {"folder", "filter_frd", 0}, {"folder", "filter_grp", 0}, {"folder", "filter_unread", 0},
                                                       {"space", "main", 2},
                                                       {"space", "s1", 5},
                                                       {"total", "", 7}}));
  EXPECT_EQ(loadFolderUnreadCountKV("n1", "acc1", "all"), 5);
}

// The host shows a space the stored joined list does not name (yet): it counts as joined, so the
// folder report and the space report tell one "all" badge, and the total holds that space too.
TEST_F(UnreadReports, AShownSpaceMissingFromTheJoinedListCountsAsJoined) {
  Insert({Row("main", "a", 2), Row("s1", "b", 5)});
  // Shows "s1" without adding it to the joined snapshot, which still has an empty list.
  inst_->setCurrentSpaceId("s1");
  EXPECT_EQ(Sorted(FolderReport()), (std::vector<Told>{{"folder", "all", 5},
                                                       {"folder", "filter_frd", 0}, {"folder", "filter_grp", 0}, {"folder", "filter_unread", 0},
                                                       {"space", "main", 2},
                                                       {"space", "s1", 5},
                                                       {"total", "", 7}}));
  EXPECT_EQ(FolderReport(), std::vector<Told>{}) << "nothing alternates between the two writers";
  EXPECT_EQ(loadFolderUnreadCountKV("n1", "acc1", "all"), 5);

  // A space report on its own stores the "all" badge it tells, as the folder report does.
  Update(Row("s1", "b", 8));
  // The space report moves the folder badge "all" too, since "s1" is the shown space. The total is
  // 2 + 8 = 10.
  EXPECT_EQ(Sorted(SpaceReport(false)), (std::vector<Told>{{"folder", "all", 8}, {"space", "s1", 8}, {"total", "", 10}}));
  EXPECT_EQ(loadFolderUnreadCountKV("n1", "acc1", "all"), 8);
  EXPECT_EQ(Sorted(SpaceReport(true)), (std::vector<Told>{{"folder", "all", 8}, {"space", "main", 2}, {"space", "s1", 8},
                                                          {"total", "", 10}}));

  // Back in "main", s1 is no joined space: told once with 0 and out of the total.
  inst_->setCurrentSpaceId("main");
  // The "all" badge now belongs to "main" and returns to 2, so it counts as changed against the 8
  // told before.
  EXPECT_EQ(Sorted(FolderReport()), (std::vector<Told>{{"folder", "all", 2}, {"space", "s1", 0}, {"total", "", 2}}));
}

TEST_F(UnreadReports, TheTotalSaturatesInsteadOfWrapping) {
  // Two full rows make "main" overflow on its own, and the total overflows again across spaces.
  // The 3 in "s2" shows that a small count beside them stays exact.
  Insert({Row("main", "a", kCountMax), Row("main", "b", kCountMax), Row("s1", "c", kCountMax), Row("s2", "d", 3)});
  Joined({"s1", "s2"});
  EXPECT_EQ(Sorted(FolderReport()), (std::vector<Told>{{"folder", "all", kCountMax},
                                                       {"folder", "filter_frd", 0}, {"folder", "filter_grp", 0}, {"folder", "filter_unread", 0},
                                                       {"space", "main", kCountMax},
                                                       {"space", "s1", kCountMax},
                                                       {"space", "s2", 3},
                                                       {"total", "", kCountMax}}));
  EXPECT_EQ(loadSpaceUnreadNodeKV("n1", "acc1"), kCountMax);
}

// A count dropped because the instance is not the active core is not taken as told: once the
// instance is active, the next report (not forced) sends it.
TEST_F(UnreadReports, CountsAreToldOnlyWhenTheirEventReachedTheHostQueue) {
  Insert({Row("main", "a", 2)});
  auto other = listener_test::MakeCore("n2", "acc2");
  struct Case {
    const char* name;
    core::CorePtr active;
  };
  // Covers both ways of not being active: another core holds the place, or none does.
  for (const auto& c : {Case{"another core active", other}, Case{"no core active", nullptr}}) {
    SCOPED_TRACE(c.name);
    active_.Set(c.active);
    EXPECT_EQ(FolderReport(), std::vector<Told>{});
    EXPECT_EQ(SpaceReport(false), std::vector<Told>{});
    // Storing and telling are separate steps: the stored total is written even though no event
    // went out.
    EXPECT_EQ(loadSpaceUnreadNodeKV("n1", "acc1"), 2) << "the stored counts are still kept";
    active_.Set(core_);
    // The counts are the same as in the dropped reports. They are sent now because those reports
    // did not record them as told.
    EXPECT_EQ(Sorted(FolderReport()), (std::vector<Told>{{"folder", "all", 2}, {"folder", "filter_frd", 0}, {"folder", "filter_grp", 0}, {"folder", "filter_unread", 0},
                                                         {"space", "main", 2}, {"total", "", 2}}));
    // The next round starts from nothing told again.
    inst_->spaceUnreadLast.clear();
    // The folder reset leaves the space and total records alone, so the test clears these itself
    // before the second case.
    inst_->spaceUnreadNodeSet = false;
    resetFolderUnreadReport(*inst_);
  }
}

TEST_F(UnreadReports, StoredCountsServeNodesWhoseCoreIsNotActiveAndSignedIn) {
  Insert({Row("main", "a", 2), Row("s1", "b", 5)});
  Joined({"s1"});
  EXPECT_EQ(resolveJoinedSpaceUnreadMap(inst_.get(), "n1", "acc1"),
            (std::map<std::string, int32_t>{{"main", 2}, {"s1", 5}}));
  // A blank node or an empty account gives an empty map, not a map with zeros for the joined
  // spaces.
  EXPECT_EQ(resolveJoinedSpaceUnreadMap(inst_.get(), " ", "acc1"), (std::map<std::string, int32_t>{}));
  EXPECT_EQ(resolveJoinedSpaceUnreadMap(inst_.get(), "n1", ""), (std::map<std::string, int32_t>{}));

  // Counted live only for the active core: otherwise what was stored, 0 for a space never counted.
  Update(Row("s1", "b", 9));
  Joined({"s1", "s3"});
  active_.Set(listener_test::MakeCore("n2", "acc2"));
  // The row of "s1" now holds 9, but the stored 5 is answered because another core is active. "s3"
  // has no stored count and appears with 0.
  EXPECT_EQ(resolveJoinedSpaceUnreadMap(inst_.get(), "n1", "acc1"),
            (std::map<std::string, int32_t>{{"main", 2}, {"s1", 5}, {"s3", 0}}));

  // 2 + 5 from the earlier live count; counting the rows now would give 11.
  EXPECT_EQ(getLoginedNodeUnreadCount("n1", "acc1"), 7) << "no registered active core: the stored total";
  EXPECT_EQ(getLoginedNodeUnreadCount(" n1 ", " acc1 "), 7);
  EXPECT_EQ(getLoginedNodeUnreadCount("n1", " "), 0);
  EXPECT_EQ(getLoginedNodeUnreadCount("n9", "acc9"), 0) << "never counted";
}

TEST(UnreadStore, StoredCountsMustBeNonNegative32BitDecimals) {
  struct Case {
    const char* text;
    // Empty means that the text is refused, which differs from a stored 0.
    std::optional<int32_t> want;
  };
  // The limit itself is accepted and one more is refused. A stored value is not trimmed, so " 3"
  // fails, while the key parts below are trimmed.
  const Case cases[] = {{"0", 0},           {"17", 17},           {"2147483647", kCountMax},
                        {"2147483648", {}}, {"-1", {}},           {"", {}},
                        {"12a", {}},        {" 3", {}},           {"1.5", {}}};
  for (const auto& c : cases) EXPECT_EQ(parseStoredUnreadCount(c.text), c.want) << c.text;
  // An empty folder id stands for "all", so both spellings lead to one stored key.
  EXPECT_EQ(folderUnreadCountKVKey(" n1 ", " acc ", ""), "folder_unread_count_n1_acc_all");
  EXPECT_EQ(folderUnreadReportKey(" n1 ", " "), "folder|n1|all");
  EXPECT_EQ(spaceUnreadKVKey("n1", "acc", " s1 "), "space_unread_n1_acc_s1");
  // The key builder does not refuse an empty node; it leaves two underscores in a row.
  EXPECT_EQ(spaceUnreadNodeKVKey("", "acc"), "space_unread_node__acc");
}

}  // namespace
}  // namespace pc::api_impl::unread_reports
