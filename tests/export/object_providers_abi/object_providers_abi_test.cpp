#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "signed_in_host.h"
#include "tools/devnode/account_routes.h"

namespace pc::hostsim {
namespace {

// The own-account fetch warms the node's provider table: the first fetch lists the providers once,
// later fetches find them in memory.
TEST(ProvidersWarmUp, TheFirstAccountFetchListsTheProvidersAndTheSecondFindsThemInMemory) {
  SignedInHost host;
  ASSERT_EQ(host.Start(), "");
  ASSERT_EQ(host.SignIn("acc-pvd"), "");
  devnode::AccountRoutes self(host.node().platform().routes(), host.node().auth());
  self.SetSelfData({{"accountId", "acc-pvd"}, {"email", "user@example.com"}});
  const size_t before = host.node().objects().ProviderListRequests();
  EXPECT_EQ(before, 0u) << "signing in alone lists no providers";

  for (size_t expected : {1u, 1u}) {
    auto r = host.lib().CallAsync("AccountFetchServerInfo", "{}", host.Ctx("t-fetch").c_str());
    ASSERT_EQ(r.only().code(), 0) << r.only().text;
    EXPECT_EQ(host.node().objects().ProviderListRequests(), expected);
  }
  EXPECT_EQ(host.SignOut(), "");
}

}  // namespace
}  // namespace pc::hostsim
