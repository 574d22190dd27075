// A test suite whose tests share one host, started and signed in once as the suite's account
// (`Suite::kAccount`). The host signs out before it ends: the engine's tasks end in order, not under
// the exit. `Base` is another test base to build on (a screen, say); its SetUp runs first, and a test
// it skips or fails goes no further.
#pragma once

#include <gtest/gtest.h>

#include "signed_in_host.h"

namespace pc::hostsim {

template <class Suite, class Base = ::testing::Test>
class SignedInSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    host = new SignedInHost();
    ASSERT_EQ(host->Start(), "");
    ASSERT_EQ(host->SignIn(Suite::kAccount), "");
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(host->SignOut(), "");
    delete host;
    host = nullptr;
  }
  void SetUp() override {
    Base::SetUp();
    if (Base::IsSkipped() || Base::HasFatalFailure()) return;
    ASSERT_TRUE(host != nullptr && host->setupError().empty()) << (host ? host->setupError() : "");
  }

  static inline SignedInHost* host = nullptr;
};

}  // namespace pc::hostsim
