// A read blocked on a silent connection ends with the read pump's contexts, not at its deadline:
// the fake clock never moves here, so only the context's end can release the read.
#include <gtest/gtest.h>

#include "mgr_fixture.h"

namespace pc::interaction::testing {
namespace {

class ReadEnd : public ManagerFixture {
 protected:
  void ConnectThenEnd(const std::function<void()>& end) {
    conn->ScriptDial(FakeLongConn::Accept());
    const size_t closed = logs->Count("readPump closed");
    Connect();
    const size_t closes = conn->Closes();
    end();
    ASSERT_TRUE(logs->WaitFor("readPump closed", closed + 1));
    EXPECT_GT(conn->Closes(), closes);
    EXPECT_FALSE(mgr->PumpsStartedOnLock());
  }
};

TEST_F(ReadEnd, BlockedReadEndsWithTheSignIn) {
  ConnectThenEnd([&] { signOut(); });
}

TEST_F(ReadEnd, BlockedReadEndsWithTheForeground) {
  ConnectThenEnd([&] { hangUp(errs::New("app hangup")); });
}

}  // namespace
}  // namespace pc::interaction::testing
