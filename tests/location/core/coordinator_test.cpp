/*
 * Drives the coordinator through a harness whose provider is scripted by the test and whose clock
 * moves only when the test advances it. Calls made from the test thread are handed to the
 * dispatcher thread, so a test calls settle() before it looks at what the provider was asked to
 * do. Status changes, fixes and failures are then fed in by hand, and the outcome is read by
 * polling. In a polled result, -7 and -7.5 mean that the output was not written.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <thread>

#include "location_test_support.h"

namespace vyloc::testing {
namespace {

// A host that polls without having started anything gets an immediate answer and does not wait for
// a request that does not exist.
TEST(Coordinator, BeforeAnyRequestBothRequestsReadAsFinished) {
  CoordinatorHarness h;
  Polled p = h.poll();
  EXPECT_EQ(p.ready, 1);
  EXPECT_EQ(p.err, kResultUnavailable);
  EXPECT_EQ(p.lat, 0);
  EXPECT_EQ(p.lng, 0);
  EXPECT_EQ(h.pollAuth(), std::make_pair(1, 0));
}

TEST(Coordinator, PendingRequestsLeaveTheOutputsUntouched) {
  CoordinatorHarness h;
  h.coordinator->startLocation(5000);
  h.coordinator->startAuth();
  // The first pass may run before the dispatcher thread has handled the calls and the second runs
  // after it, so pending has to look the same in both states.
  for (int settled = 0; settled < 2; ++settled) {  // right after the calls, and once the thread has run them
    Polled p = h.poll();
    EXPECT_EQ(p.ready, 0);
    EXPECT_EQ(p.err, -7);
    EXPECT_EQ(p.lat, -7.5);
    EXPECT_EQ(p.lng, -7.5);
    EXPECT_EQ(h.pollAuth(), std::make_pair(0, -7));
    h.settle();
  }
}

TEST(Coordinator, TimeOutIsTheLongerOfOneSecondAndTheGivenMilliseconds) {
  struct Row {
    int32_t timeoutMs;
    std::chrono::milliseconds waits;
  };
  // Zero, negative and the smallest possible value all come out as 1000 ms, while 1500 stays 1500.
  for (Row row : {Row{0, 1000ms}, Row{-5, 1000ms}, Row{INT32_MIN, 1000ms}, Row{1000, 1000ms}, Row{1500, 1500ms},
                  Row{2500, 2500ms}}) {
    SCOPED_TRACE(row.timeoutMs);
    CoordinatorHarness h;
    // With the permission in place updates start without a question, and since no fix is delivered
    // only the time-out can end the request.
    h.provider.currentStatus = kAuthorizedWhenInUse;
    h.coordinator->startLocation(row.timeoutMs);
    h.settle();
    ASSERT_TRUE(h.provider.running);
    // Stops one millisecond short: for 2500 the request is still pending at 2499 and finished at
    // 2500.
    h.advance(row.waits - 1ms);
    EXPECT_EQ(h.poll().ready, 0);
    h.advance(1ms);
    Polled p = h.poll();
    EXPECT_EQ(p.ready, 1);
    EXPECT_EQ(p.err, kResultTimedOut);
    EXPECT_EQ(p.lat, 0);
    EXPECT_FALSE(h.provider.running);  // the ending stops the updates
  }
}

// On the test clock the first request is due at 1000 ms and the second at 5000 ms. The fix arrives
// at 1000 ms, after the first deadline has passed, and the later advance of 4000 ms reaches the
// second deadline, which must not overwrite the success.
TEST(Coordinator, OnlyTheLaterOfTwoStartsIsReportedAndTheFirstTimeOutChangesNothing) {
  CoordinatorHarness h;
  h.provider.currentStatus = kAuthorizedWhenInUse;
  h.coordinator->startLocation(1000);
  h.settle();
  h.coordinator->startLocation(5000);
  h.settle();
  h.advance(1000ms);  // the first request's time-out falls due
  EXPECT_EQ(h.poll().ready, 0);
  EXPECT_TRUE(h.provider.running);  // the running updates serve the second request
  h.deliver({{52.5, 13.4, 20}});
  Polled p = h.poll();
  EXPECT_EQ(p.ready, 1);
  EXPECT_EQ(p.err, kResultSuccess);
  EXPECT_EQ(p.lat, 52.5);
  EXPECT_EQ(p.lng, 13.4);
  h.advance(4000ms);  // the second time-out finds the request done
  EXPECT_EQ(h.poll().err, kResultSuccess);
}

TEST(Coordinator, NotDeterminedAsksAndAGrantStartsUpdatesThatEndWithTheFirstValidFix) {
  CoordinatorHarness h;
  h.coordinator->startLocation(5000);
  h.settle();
  EXPECT_EQ(h.provider.authRequests, 1);
  // Updates wait for the permission; until then only the question has gone out.
  EXPECT_EQ(h.provider.starts, 0);
  h.changeStatus(kAuthorizedWhenInUse);
  EXPECT_TRUE(h.provider.running);
  EXPECT_EQ(h.poll().ready, 0);
  h.deliver({{48.85, 2.35, 0}});  // accuracy zero is a valid fix
  h.settle();
  Polled p = h.poll();
  EXPECT_EQ(p.ready, 1);
  EXPECT_EQ(p.err, kResultSuccess);
  EXPECT_EQ(p.lat, 48.85);
  EXPECT_EQ(p.lng, 2.35);
  EXPECT_FALSE(h.provider.running);
}

// The time-out counts from the start of the request, so a question the user leaves open cannot
// keep it pending.
TEST(Coordinator, NotDeterminedWithoutAnAnswerInTimeTimesOut) {
  CoordinatorHarness h;
  h.coordinator->startLocation(2000);
  h.settle();
  h.advance(2000ms);
  Polled p = h.poll();
  EXPECT_EQ(p.ready, 1);
  EXPECT_EQ(p.err, kResultTimedOut);
}

// Each row gives the state after the request has been handled once. An err of -7 goes with ready
// 0, where nothing has been written.
TEST(Coordinator, StatusDecidesHowALocationRequestGoesOn) {
  struct Row {
    int32_t status;
    int32_t ready;
    int32_t err;
    int authRequests;
    bool running;
  };
  // The final row uses 7, which is none of the named statuses, and it ends like an unavailable
  // service. Refusals end as denied without a question, and only the undetermined status asks.
  for (Row row : {Row{kRestricted, 1, kResultDenied, 0, false}, Row{kDenied, 1, kResultDenied, 0, false},
                  Row{kAuthorizedAlways, 0, -7, 0, true}, Row{kAuthorizedWhenInUse, 0, -7, 0, true},
                  Row{kNotDetermined, 0, -7, 1, false}, Row{kStatusUnavailable, 1, kResultUnavailable, 0, false},
                  Row{7, 1, kResultUnavailable, 0, false}}) {
    SCOPED_TRACE(row.status);
    CoordinatorHarness h;
    h.provider.currentStatus = row.status;
    h.coordinator->startLocation(1000);
    h.settle();
    Polled p = h.poll();
    EXPECT_EQ(p.ready, row.ready);
    EXPECT_EQ(p.err, row.err);
    EXPECT_EQ(h.provider.authRequests, row.authRequests);
    EXPECT_EQ(h.provider.running, row.running);
  }
}

// A fix is valid when its accuracy is zero or more. A valid fix followed by an invalid one in the
// same batch does not finish the request, although the batch contains a usable position.
TEST(Coordinator, OnlyTheLastFixOfABatchCounts) {
  struct Row {
    const char* name;
    std::vector<Fix> batch;
    bool done;
  };
  // The three fixes have different coordinates, so the reported position shows which one was
  // taken.
  const Fix valid{10, 20, 30};
  const Fix invalid{11, 21, -1};
  // Not-a-number compares false with everything, so such an accuracy must count as invalid and not
  // slip past a test for negative values.
  const Fix unknownAccuracy{12, 22, std::nan("")};
  for (const Row& row : {Row{"valid then invalid", {valid, invalid}, false}, Row{"empty", {}, false},
                         Row{"accuracy not a number", {unknownAccuracy}, false},
                         Row{"invalid then valid", {invalid, valid}, true}}) {
    SCOPED_TRACE(row.name);
    CoordinatorHarness h;
    h.provider.currentStatus = kAuthorizedWhenInUse;
    h.coordinator->startLocation(1000);
    h.settle();
    h.deliver(row.batch);
    Polled p = h.poll();
    EXPECT_EQ(p.ready, row.done ? 1 : 0);
    if (row.done) {
      EXPECT_EQ(p.err, kResultSuccess);
      EXPECT_EQ(p.lat, valid.latitude);
      EXPECT_EQ(p.lng, valid.longitude);
    } else {
      EXPECT_TRUE(h.provider.running);  // updates go on for the next batch
    }
  }
}

// Only kLocationUnknown leaves the request pending with its updates running. The denied code means
// a refusal only within the location service's own domain; with the same number from another
// domain the request ends as unavailable.
TEST(Coordinator, FailuresEndTheRequestByDomainAndCode) {
  struct Row {
    ProviderError error;
    int32_t ready;
    int32_t err;
  };
  for (Row row : {Row{{ErrorDomain::kLocationService, kLocationUnknown}, 0, -7},
                  Row{{ErrorDomain::kLocationService, kLocationDenied}, 1, kResultDenied},
                  Row{{ErrorDomain::kLocationService, kLocationFailed}, 1, kResultUnavailable},
                  Row{{ErrorDomain::kLocationService, 9}, 1, kResultUnavailable},
                  Row{{ErrorDomain::kOther, kLocationDenied}, 1, kResultUnavailable}}) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(row.error.domain) << "/" << row.error.code);
    CoordinatorHarness h;
    h.provider.currentStatus = kAuthorizedWhenInUse;
    h.coordinator->startLocation(1000);
    h.settle();
    h.fail(row.error);
    Polled p = h.poll();
    EXPECT_EQ(p.ready, row.ready);
    EXPECT_EQ(p.err, row.err);
    // Updates run exactly as long as the request is pending.
    EXPECT_EQ(h.provider.running, row.ready == 0);
  }
}

TEST(Coordinator, FixesAndFailuresBeforeUpdatesStartAreIgnored) {
  CoordinatorHarness h;
  h.coordinator->startLocation(1000);  // not determined: asks, no updates yet
  h.settle();
  // Once updates are running this same error ends a request as denied, so the pending result below
  // shows that it was dropped here.
  h.fail({ErrorDomain::kLocationService, kLocationDenied});
  h.deliver({{1, 2, 3}});
  EXPECT_EQ(h.poll().ready, 0);
}

// While an authorisation request is pending, the status change is used up by answering it. The
// location request started beside it stays where it was until another change arrives, even if that
// change repeats the same status.
TEST(Coordinator, AStatusChangeFinishesOnlyThePendingAuthorisation) {
  CoordinatorHarness h;
  h.coordinator->startAuth();
  h.coordinator->startLocation(3000);
  h.settle();
  h.changeStatus(kAuthorizedWhenInUse);
  EXPECT_EQ(h.pollAuth(), std::make_pair(1, 1));
  EXPECT_EQ(h.poll().ready, 0);
  EXPECT_EQ(h.provider.starts, 0);  // the location request was not advanced
  h.changeStatus(kAuthorizedWhenInUse);  // a later change does advance it
  EXPECT_TRUE(h.provider.running);
  h.deliver({{1, 2, 3}});
  EXPECT_EQ(h.poll().err, kResultSuccess);
}

TEST(Coordinator, AuthorisationAnswersFromTheStatusChange) {
  struct Row {
    int32_t status;
    int32_t granted;
  };
  // Only the two authorised statuses give 1. An unavailable status also completes the request,
  // with 0, so the host is not left polling.
  for (Row row : {Row{kAuthorizedAlways, 1}, Row{kAuthorizedWhenInUse, 1}, Row{kDenied, 0}, Row{kRestricted, 0},
                  Row{kStatusUnavailable, 0}}) {
    SCOPED_TRACE(row.status);
    CoordinatorHarness h;
    h.coordinator->startAuth();
    h.settle();
    EXPECT_EQ(h.provider.authRequests, 1);
    h.changeStatus(kNotDetermined);  // still undecided: asks again, stays pending
    EXPECT_EQ(h.pollAuth(), std::make_pair(0, -7));
    h.changeStatus(row.status);
    EXPECT_EQ(h.pollAuth(), std::make_pair(1, row.granted));
  }
}

// A call made on the dispatcher thread is carried out before it returns, so the result can be read
// within the same task. From other threads the work is queued instead.
TEST(Coordinator, CallsOnTheDispatcherThreadRunInline) {
  struct Row {
    bool services;
    int32_t status;
    std::pair<int32_t, int32_t> auth;
  };
  // Services that are off give 0 even with an authorised status, and so does the unnamed status 9.
  // The undetermined row stays pending because its answer needs a later status change.
  for (Row row : {Row{true, kAuthorizedWhenInUse, {1, 1}}, Row{true, kAuthorizedAlways, {1, 1}},
                  Row{true, kDenied, {1, 0}}, Row{true, kRestricted, {1, 0}}, Row{true, 9, {1, 0}},
                  Row{false, kAuthorizedWhenInUse, {1, 0}}, Row{true, kNotDetermined, {0, -7}}}) {
    SCOPED_TRACE(::testing::Message() << row.services << "/" << row.status);
    CoordinatorHarness h;
    h.provider.services = row.services;
    h.provider.currentStatus = row.status;
    auto answered = h.onMain([&] {
      h.coordinator->startAuth();
      return h.pollAuth();  // before anything else runs on the thread
    });
    EXPECT_EQ(answered, row.auth);
  }
  // The same holds for a location request: the updates are already running when the call returns.
  CoordinatorHarness h;
  h.provider.currentStatus = kAuthorizedWhenInUse;
  bool startedInline = h.onMain([&] {
    h.coordinator->startLocation(1000);
    return h.provider.running;
  });
  EXPECT_TRUE(startedInline);
}

TEST(Coordinator, ServicesOffEndsWithUnavailableAndSchedulesNoTimeOut) {
  CoordinatorHarness h;
  h.provider.services = false;
  // The status alone would allow updates, so the outcome below comes from the services being off.
  h.provider.currentStatus = kAuthorizedWhenInUse;
  h.coordinator->startLocation(1000);
  h.coordinator->startAuth();
  h.settle();
  Polled p = h.poll();
  EXPECT_EQ(p.ready, 1);
  EXPECT_EQ(p.err, kResultUnavailable);
  // The request ended before its time-out was set up, so no timer is left behind to fire later.
  EXPECT_EQ(h.dispatcher().pendingTimers(), 0u);
  EXPECT_EQ(h.provider.starts, 0);
  EXPECT_EQ(h.pollAuth(), std::make_pair(1, 0));
  EXPECT_EQ(h.coordinator->authStatus(), kAnswerRefused);
}

TEST(Coordinator, AuthStatusAnswersFromTheProvidersLastKnownState) {
  struct Row {
    bool services;
    int32_t status;
    int32_t answer;
  };
  for (Row row : {Row{true, kNotDetermined, kAnswerNotAsked}, Row{true, kRestricted, kAnswerRefused},
                  Row{true, kDenied, kAnswerRefused}, Row{true, kAuthorizedAlways, kAnswerGranted},
                  Row{true, kAuthorizedWhenInUse, kAnswerGranted}, Row{true, 9, kAnswerRefused},
                  Row{false, kAuthorizedWhenInUse, kAnswerRefused}}) {
    SCOPED_TRACE(::testing::Message() << row.services << "/" << row.status);
    CoordinatorHarness h;
    h.provider.services = row.services;
    h.provider.currentStatus = row.status;
    // Asked directly from the test thread with no request started and no settle(), so the answer
    // does not depend on a queued task.
    EXPECT_EQ(h.coordinator->authStatus(), row.answer);
  }
}

TEST(Coordinator, WithoutAProviderRequestsEndUnavailableAndAuthIsNotAsked) {
  CoordinatorHarness h(/*withProvider=*/false);
  // This differs from a provider whose services are off, where the answer is kAnswerRefused.
  EXPECT_EQ(h.coordinator->authStatus(), kAnswerNotAsked);
  h.coordinator->startLocation(1000);
  h.coordinator->startAuth();
  h.settle();
  Polled p = h.poll();
  EXPECT_EQ(p.ready, 1);
  EXPECT_EQ(p.err, kResultUnavailable);
  EXPECT_EQ(h.pollAuth(), std::make_pair(1, 0));
}

TEST(Coordinator, NullOutputsAreSkippedAndTheResultStaysReadable) {
  CoordinatorHarness h;
  EXPECT_EQ(h.coordinator->tryGetLocation(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(h.coordinator->tryGetAuth(nullptr), 1);
  h.provider.currentStatus = kAuthorizedWhenInUse;
  // Authorisation is settled before the location request starts, because a pending one would hold
  // the updates back.
  h.coordinator->startAuth();
  h.settle();
  h.coordinator->startLocation(1000);
  h.settle();
  h.deliver({{5, 6, 7}});
  int32_t err = -7;
  // Reading does not use the result up: the error is taken in this call and the coordinates in a
  // later one, and each call may leave out the outputs it does not want.
  EXPECT_EQ(h.coordinator->tryGetLocation(&err, nullptr, nullptr), 1);
  EXPECT_EQ(err, kResultSuccess);
  double lat = 0;
  double lng = 0;
  EXPECT_EQ(h.coordinator->tryGetLocation(nullptr, &lat, &lng), 1);
  EXPECT_EQ(lat, 5);
  EXPECT_EQ(lng, 6);
  EXPECT_EQ(h.coordinator->tryGetAuth(nullptr), 1);
  EXPECT_EQ(h.pollAuth(), std::make_pair(1, 1));
}

// Calls from many threads at once, against the real dispatcher: nothing blocks or breaks, the
// last authorisation request is the one answered, and a request started afterwards runs.
TEST(Coordinator, CallsFromManyThreadsLeaveTheCoordinatorSound) {
  CoordinatorHarness h;
  h.provider.currentStatus = kAuthorizedWhenInUse;
  std::vector<std::thread> threads;
  // Four threads with 200 rounds each make 800 starts of either kind, mixed with polls and status
  // queries.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        h.coordinator->startLocation(1000);
        h.coordinator->startAuth();
        h.poll();
        h.pollAuth();
        h.coordinator->authStatus();
      }
    });
  }
  // Joining first means that the starts have all been issued when settle() waits for the
  // dispatcher thread.
  for (auto& t : threads) t.join();
  h.settle();
  EXPECT_EQ(h.pollAuth(), std::make_pair(1, 1));
  // Whether the last location request has its updates running depends on the interleaving (an
  // authorisation request pending at its start holds it back); a fresh one must run.
  h.coordinator->startLocation(1000);
  h.settle();
  EXPECT_EQ(h.poll().ready, 0);
  EXPECT_TRUE(h.provider.running);
  h.deliver({{1, 2, 3}});
  EXPECT_EQ(h.poll().err, kResultSuccess);
}

}  // namespace
}  // namespace vyloc::testing
