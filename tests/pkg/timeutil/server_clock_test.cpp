/*
 * Checks how ServerClock turns one handshake into a clock offset and when it refuses or keeps a
 * sample. A handshake gives local send and receive readings, the server's two times as text and an
 * echo of the send time. ApplyHandshakeClock returns true only when it stores a new sample, and
 * AdjustedNowUnixMilli then adds that offset to the local wall time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/timer/fake_clock.h"
#include "pkg/timeutil/server_clock.h"
#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace pc::timeutil {
namespace {

using namespace std::chrono_literals;

// Local readings at Unix milliseconds `wallMs` whose monotonic part is `monoMs` after a fixed base.
ClockReading At(int64_t wallMs, int64_t monoMs) {
  return {timer::TimePoint(std::chrono::milliseconds(monoMs)), timer::WallTime(std::chrono::milliseconds(wallMs))};
}

// Times are in milliseconds. The monotonic round trip is separate from the wall times so that a
// case can make the wall clock drift during the handshake.
struct SampleCase {
  std::string name;
  int64_t sendWall, recvWall, monoRoundTrip;
  std::string sRecv, sSend, echo;
  bool accepted;
  int64_t offset;  // when accepted
};

// The offset is the mean of server receive minus local send and server send minus local receive:
// (4000 + 3920) / 2 = 3960 in the first case. The delay is the round trip less the server's own
// time, 100 - 20 = 80, and must lie between 0 and 1000. In the last case -10003 / 2 is cut to
// -5001.
TEST(ServerClock, DecidesOnOneHandshakeSample) {
  const std::vector<SampleCase> cases = {
      {"delay 80 ms, offset 3960", 1000, 1100, 100, "5000", "5020", "1000", true, 3960},
      {"delay exactly 1000 ms", 1000, 2000, 1000, "5000", "5000", "1000", true, 3500},
      {"delay 1001 ms", 1000, 2001, 1001, "5000", "5000", "1000", false, 0},
      {"negative delay: server time exceeds the round trip", 1000, 1100, 100, "5000", "5200", "1000", false, 0},
      {"wall clock jumped 200 ms during the handshake", 1000, 1300, 100, "5000", "5020", "1000", false, 0},
      {"wall drift of exactly 100 ms still accepted", 1000, 1200, 100, "5000", "5020", "1000", true, 3910},
      {"echo differs by 1 ms", 1000, 1100, 100, "5000", "5020", "1001", false, 0},
      {"echo missing", 1000, 1100, 100, "5000", "5020", "", false, 0},
      {"server receive not a number", 1000, 1100, 100, "5000x", "5020", "1000", false, 0},
      {"server send missing", 1000, 1100, 100, "5000", "", "1000", false, 0},
      {"values beyond 64-bit range rejected without overflow", 1000, 1100, 100, "-9223372036854775808",
       "9223372036854775807", "1000", false, 0},
      {"negative offset truncated toward zero", 10000, 10003, 3, "5000", "5000", "10000", true, -5001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new clock per case means a refused handshake must leave no sample at all.
    ServerClock clock;
    const bool got = clock.ApplyHandshakeClock(At(c.sendWall, 0), At(c.recvWall, c.monoRoundTrip), c.sRecv, c.sSend,
                                               c.echo);
    EXPECT_EQ(got, c.accepted);
    auto sample = clock.Sample();
    ASSERT_EQ(sample.has_value(), c.accepted);
    if (sample) {
      EXPECT_EQ(sample->OffsetTs, c.offset);
    }
  }
}

TEST(ServerClock, KeepsTheStoredSampleAgainstSmallChangesAndLogsLargeOffsets) {
  auto hook = std::make_shared<vylog::MemoryHook>();
  vylog::Init(vylog::Level::Debug, "", nullptr, {hook});

  ServerClock clock;
  ASSERT_TRUE(clock.ApplyHandshakeClock(At(1000, 0), At(1100, 100), "5000", "5020", "1000"));
  // The fields are server receive, server send, local receive, local send and offset.
  const MixTime first{5000, 5020, 1100, 1000, 3960};
  EXPECT_EQ(clock.Sample(), first);

  // Offset 4500 differs by 540 ms: noise, the first sample stays in force.
  EXPECT_FALSE(clock.ApplyHandshakeClock(At(1000, 0), At(1100, 100), "5540", "5560", "1000"));
  EXPECT_EQ(clock.Sample(), first);

  // Two hours ahead: stored, with the warning.
  const int64_t twoHours = 7200000;
  EXPECT_TRUE(clock.ApplyHandshakeClock(At(1000, 0), At(1100, 100), std::to_string(1000 + twoHours),
                                        std::to_string(1100 + twoHours), "1000"));
  // Both server times are exactly two hours ahead of the local ones, so the mean is 7200000 with
  // no rounding.
  EXPECT_EQ(clock.Sample()->OffsetTs, twoHours);
  bool warned = false;
  // The warning and the offset have to appear in the same line.
  for (const auto& line : hook->Lines()) warned |= line.find("clock offset exceeds one hour") != std::string::npos &&
                                                   line.find("7200000") != std::string::npos;
  EXPECT_TRUE(warned);
  // Takes the hook out of the logger again so that later tests do not write to it.
  vylog::ResetToDefault();
}

TEST(ServerClock, AdjustedNowFollowsTheWallReadingPlusTheOffset) {
  auto fake = timer::FakeClock::Make();
  ServerClock clock;
  const int64_t wall0 = UnixMilli(fake->WallNow());
  EXPECT_EQ(clock.AdjustedNowUnixMilli(*fake), wall0);  // no sample: the local time

  const ClockReading send = ReadClock(*fake);
  fake->Advance(40ms);
  const ClockReading recv = ReadClock(*fake);
  ASSERT_TRUE(clock.ApplyHandshakeClock(send, recv, std::to_string(wall0 + 5000), std::to_string(wall0 + 5010),
                                        std::to_string(wall0)));
  // The server times are 5000 ahead of the send and 4970 ahead of the receive 40 ms later, and
  // their mean is 4985.
  EXPECT_EQ(clock.Sample()->OffsetTs, 4985);
  fake->Advance(1s);
  // The 1040 is the 40 ms handshake plus the second after it: the offset is fixed, and time passes
  // through the local wall reading.
  EXPECT_EQ(clock.AdjustedNowUnixMilli(*fake), wall0 + 1040 + 4985);
}

}  // namespace
}  // namespace pc::timeutil
