// The pending-proof table on a fake clock: the inclusive lifetime, take-once, the lazy prune, ids
// from the random source only, and concurrent takes of one id.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/mfa_pending_proofs.h"
#include "pkg/timer/fake_clock.h"

namespace pc::api_impl::signin {
namespace {

using namespace std::chrono_literals;

// A null error gives 0, which keeps success distinct from the failure code compared below.
int32_t MfaProofCodeOf(const errs::Error& err) { return err ? errcode::CallbackError(err).code : 0; }

TEST(MfaPendingProofs, AProofLivesExactlyItsLifetimeAndIsHandedOutOnce) {
  struct Case {
    const char* name;
    timer::Duration age;
    bool found;
  };
  const Case cases[] = {
      {"fresh", 0s, true},
      {"exactly 600 s", kMfaPendingProofLife, true},
      {"a moment older", kMfaPendingProofLife + 1ns, false},
  };
  for (const auto& c : cases) {
    // Each case gets its own clock and table, so the ages do not add up from one row to the next.
    auto clock = timer::FakeClock::Make();
    MfaPendingProofTable table(clock);
    auto id = table.store("tk", "totp", "123456", "");
    ASSERT_TRUE(id) << c.name;
    // Only the fake clock moves, so the 600 s pass without any waiting and the limit can be tested
    // to the nanosecond.
    clock->Advance(c.age);
    auto proof = table.take(*id);
    ASSERT_EQ(proof.has_value(), c.found) << c.name;
    if (proof) {
      EXPECT_EQ(proof->MFATicket, "tk");
      EXPECT_EQ(proof->Factor, "totp");
      EXPECT_EQ(proof->Code, "123456");
    }
    // Taken or expired, the proof is gone either way.
    EXPECT_EQ(table.size(), 0u) << c.name;
    // In the found cases this is the second take of a valid id, and it must fail although the
    // lifetime has not run out.
    EXPECT_FALSE(table.take(*id)) << c.name;
  }
}

TEST(MfaPendingProofs, IdsAreFoundWithBlanksAroundAndValuesAreKeptAsPassed) {
  MfaPendingProofTable table(timer::FakeClock::Make());
  // The blanks in the values must survive, since the table trims only the id it is asked for.
  auto id = table.store(" tk ", " primary_email ", " 42 ", "pw");
  ASSERT_TRUE(id);
  // Sixteen random bytes, written as two lower-case hex digits each, give the 32 characters.
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{32}"))) << *id;
  auto proof = table.take("  " + *id + "\t");
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->MFATicket, " tk ");
  EXPECT_EQ(proof->Factor, " primary_email ");
  EXPECT_EQ(proof->Code, " 42 ");
  EXPECT_EQ(proof->Password, "pw");
}

TEST(MfaPendingProofs, AStoreDropsExpiredProofsAndKeepsLiveOnes) {
  auto clock = timer::FakeClock::Make();
  MfaPendingProofTable table(clock);
  // The first proof is stored at 0 s, the second at 600 s and the third 1 ns later. At the second
  // store the first is exactly at its limit and stays; at the third it is 1 ns past it and is
  // dropped.
  auto old = table.store("a", "totp", "1", "");
  clock->Advance(kMfaPendingProofLife);
  auto edge = table.store("b", "totp", "2", "");
  clock->Advance(1ns);
  auto fresh = table.store("c", "totp", "3", "");
  ASSERT_TRUE(old && edge && fresh);
  // The size has to be read before the takes below, because a take removes entries too and would
  // hide whether the store did the pruning.
  EXPECT_EQ(table.size(), 2u);  // only the first one was past its life at the last store
  EXPECT_FALSE(table.take(*old));
  EXPECT_TRUE(table.take(*edge));
  EXPECT_TRUE(table.take(*fresh));
}

TEST(MfaPendingProofs, WithoutRandomBytesNothingIsKeptAndTheStoreFails) {
  // This source reports failure, as a system without random bytes would.
  MfaPendingProofTable table(timer::FakeClock::Make(), [](unsigned char*, size_t) { return false; });
  auto id = table.store("tk", "totp", "123456", "");
  ASSERT_FALSE(id);
  EXPECT_EQ(MfaProofCodeOf(id.error()), errcode::kCoreUnknown);
  // A failed store must not leave a proof behind under an empty or half-made id.
  EXPECT_EQ(table.size(), 0u);
  // The ids follow the source's bytes, so a source of fixed bytes shows the encoding.
  auto fixed = newMFAPendingSessionID([](unsigned char* out, size_t n) {
    // The bytes run from 0xa0 to 0xaf, so the expected text shows both the order of the bytes and
    // the two digits for each.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(0xa0 + i);
    return true;
  });
  ASSERT_TRUE(fixed);
  EXPECT_EQ(*fixed, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  // Without an argument the default source is used; two equal ids of 128 random bits are
  // practically impossible.
  EXPECT_NE(*newMFAPendingSessionID(), *newMFAPendingSessionID());
}

TEST(MfaPendingProofs, OfConcurrentTakesOfOneIdExactlyOneFindsTheProof) {
  MfaPendingProofTable table(timer::FakeClock::Make());
  for (int round = 0; round < 20; ++round) {
    // The clock stands still, so a proof can vanish only by being taken.
    auto id = table.store("tk", "totp", "1", "");
    ASSERT_TRUE(id);
    std::atomic<int> found{0};
    // The gate holds the threads back until all eight exist; otherwise the first could finish
    // before the last one starts and the takes would hardly overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> takers;
    for (int i = 0; i < 8; ++i) {
      takers.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        if (table.take(*id)) ++found;
      });
    }
    go = true;
    // Joining makes the count final and keeps the locals captured by reference alive for as long
    // as a thread uses them.
    for (auto& t : takers) t.join();
    EXPECT_EQ(found.load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace pc::api_impl::signin
