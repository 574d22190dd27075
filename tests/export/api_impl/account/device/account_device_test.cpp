/*
 * Checks how platform device records become the device list, what a core's device calls answer
 * when the platform is not asked, has nothing or fails, and how action records are stored. The
 * reader test passes text straight to platformDeviceEntries; the others run on DeviceCallsTest,
 * whose SetUp starts a local node, points the core's endpoints at it and makes that core the
 * active one. Answers come back through callbacks, and AnswerOf turns each into a plain value so
 * that a test reads from top to bottom. The node's routes keep the requests they receive, which
 * lets a test prove that nothing was sent.
 */
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "compat/kv/kv.h"
#include "engine_fake.h"
#include "export/api_impl/account/device/device_entries.h"
#include "export/api_impl/account/device/install.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_model/result_callback.h"
#include "listener_fakes.h"
#include "platform_caller.h"
#include "tools/devnode/dev_node.h"
#include "tools/devnode/trusted_device_routes.h"

namespace pc::api_impl::account_device {
namespace {

using nlohmann::json;

struct Answer {
  int32_t code = 0;
  std::string data;
};

// One call's answer, waited for.
template <class Call>
Answer AnswerOf(Call call) {
  // Both callbacks hold the one promise, which std::promise allows only by sharing because it
  // cannot be copied. It can be fulfilled once; a second answer would make set_value throw
  // std::future_error.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto cb = std::make_shared<api_model::ResultCallback>(
      [promise](const std::string& data) { promise->set_value({0, data}); },
      [promise](int32_t code, const std::string&, const std::string&, const std::string&) {
        promise->set_value({code, ""});
      });
  call(cb);
  auto f = promise->get_future();
  EXPECT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  return f.get();
}

TEST(DeviceEntriesTest, PlatformDevicesInEveryForm) {
  // The null and the text are skipped. d1 has an empty name, so its platform is shown instead, and
  // its 1700000000 seconds become 1700000000000 ms while wsStateAt is already in milliseconds and
  // stays. The identifier of d2 is trimmed, and its "TRUE" reads as offline because only the exact
  // text "true" counts. For d3, 1000000000000 is still taken as seconds and multiplied by 1000.
  const auto entries = platformDeviceEntries(R"({"devices":[
      null, "text",
      {"deviceId":"d1","deviceName":"","devicePlatform":"linux","language":"de-DE","wsOnline":"1","loggedIn":1,
       "loginStateAt":1700000000,"wsStateAt":1700000000123},
      {"deviceId":" d2 ","deviceName":"Desk","devicePlatform":"mac","wsOnline":"TRUE","loggedIn":"true",
       "loginStateAt":"2023-11-14T22:13:20Z"},
      {"deviceId":"d3","wsOnline":true,"loggedIn":0,"wsStateAt":1000000000000}]})");
  ASSERT_TRUE(entries);
  // The comparison is between ordered_json values, so the order of the members counts as well as
  // their values.
  EXPECT_EQ(*entries, nlohmann::ordered_json::parse(R"([
      {"deviceId":"d1","deviceName":"linux","locale":"de-DE","platform":"linux","online":true,"loggedIn":true,
       "loginStateAt":1700000000000,"wsOnline":true,"wsStateAt":1700000000123},
      {"deviceId":"d2","deviceName":"Desk","locale":"","platform":"mac","online":false,"loggedIn":true,
       "loginStateAt":1700000000000,"wsOnline":false,"wsStateAt":0},
      {"deviceId":"d3","deviceName":"","locale":"","platform":"","online":true,"loggedIn":false,
       "loginStateAt":0,"wsOnline":true,"wsStateAt":1000000000000000}])"));
  // No value is given unless at least one object is found: [1,"x"] has elements but no device, so
  // it counts the same as an empty list or broken JSON.
  for (const char* answer : {"", "null", "[]", R"({"devices":null})", R"({"devices":[]})", R"({"devices":[1,"x"]})",
                             "{not json"}) {
    EXPECT_FALSE(platformDeviceEntries(answer)) << answer;
  }
}

// A signed-in core of (n1, acc1) whose platform calls reach a development node.
class DeviceCallsTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    InstallAccountDeviceCalls();
    std::string err;
    ASSERT_TRUE(node_.Start(&err)) << err;
    devnode_fixture::UseNodeForPlatformCalls(node_.pki());
    devices_ = std::make_unique<devnode::TrustedDeviceRoutes>(node_.platform().routes(), node_.auth());
    node_.auth().SetTokens("atk-dev", "rtk-dev");
    platform_session::SetDeviceSnapshot({"mach-1", "My Mac", "en-US", "macOS"});
    core_ = listener_test::MakeCore("n1", "acc1");
    core_->Inst()->setEndpoints(node_.platform().url(), node_.platform().url(), "");
    active_.Set(core_);
  }
  // The active scope lets go of the core before core_ is reset, and the node stops only after
  // that. The platform callers are set through free functions and not held by the fixture, so they
  // are cleared here or the next test would still find them.
  void TearDown() override {
    active_.Set(nullptr);
    core_.reset();
    node_.Stop();
    platform_session::SetPlatformCaller(nullptr);
    platform_session::SetPlatformTextCaller(nullptr);
    CoreEnvTest::TearDown();
  }
  json DeviceList() {
    // The call must succeed whatever the platform does, hence the check for code 0. Parsing
    // without exceptions turns bad text into a discarded value, which then fails the caller's
    // comparison instead of throwing.
    auto a = AnswerOf([&](const api_intf::RltCallbackPtr& cb) { core_->GetDeviceOnlineList("{}", "t-dev", cb); });
    EXPECT_EQ(a.code, 0);
    return json::parse(a.data, nullptr, false);
  }

  devnode::DevNode node_;
  // Built over the routes and auth of node_, so it is declared after node_ and destroyed before
  // it.
  std::unique_ptr<devnode::TrustedDeviceRoutes> devices_;
  listener_test::ActiveCoreScope active_;
  core::CorePtr core_;
};

TEST_F(DeviceCallsTest, TheListNeverFailsAndFallsBackToTheCurrentDevice) {
  const json current = json::array({{{"deviceId", "mach-1"},
                                     {"deviceName", "My Mac"},
                                     {"locale", "en-US"},
                                     {"platform", "macOS"},
                                     {"online", false}}});
  // No token (as after sign-out): nothing is asked, the device is offline (no engine signed in).
  EXPECT_EQ(DeviceList(), current);
  EXPECT_TRUE(devices_->Requests(devnode::kTrustedDevicesRoutePath).empty());

  // From here a token is stored, the same one SetUp gave the node, so the next call does reach the
  // platform.
  pc::testing::SaveSignIn("n1", "acc1", true, "atk-dev");
  devices_->SetDevicesData({{"devices", {{{"deviceId", "d9"}, {"wsOnline", 1}, {"loginStateAt", 1700000000}}}}});
  const json listed = DeviceList();
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["deviceId"], "d9");
  EXPECT_EQ(listed[0]["loginStateAt"], 1700000000000);
  // One request in total: the earlier call without a token added none. Its body carries only the
  // identifier from the device snapshot.
  ASSERT_EQ(devices_->Requests(devnode::kTrustedDevicesRoutePath).size(), 1u);
  EXPECT_EQ(json::parse(devices_->Requests(devnode::kTrustedDevicesRoutePath)[0].body),
            json({{"currentDeviceId", "mach-1"}}));

  // An empty list, no data, or a platform failure: the current device again, no error.
  for (const json& data : {json({{"devices", json::array()}}), json(nullptr), json({{"devices", "x"}})}) {
    devices_->SetDevicesData(data);
    EXPECT_EQ(DeviceList(), current) << data.dump();
  }
  node_.platform().routes().Script("POST", devnode::kTrustedDevicesRoutePath, {.status = 500, .body = "down"});
  EXPECT_EQ(DeviceList(), current);

  // The single-device call gives the bare object, equal to the only element of the fallback list.
  auto one = AnswerOf([&](const api_intf::RltCallbackPtr& cb) { core_->GetCurrentDeviceOnlineInfo("", "t-cur", cb); });
  ASSERT_EQ(one.code, 0);
  EXPECT_EQ(json::parse(one.data), current[0]);
}

TEST_F(DeviceCallsTest, ActionRecordsKeepTheLatestTwoHundred) {
  // Writes i = 0 to 200, which is 201 records against a limit of 200, so the oldest is dropped:
  // the stored list starts at 1 and ends at 200.
  for (int i = 0; i < 201; ++i) {
    EXPECT_EQ(core_->RecordActionSync("{\"i\":" + std::to_string(i) + "}", "t-act"), R"({"ok":true})");
  }
  // A blank payload is answered with ok but not stored; otherwise the last record below would
  // carry "t-blank".
  EXPECT_EQ(core_->RecordActionSync("   ", "t-blank"), R"({"ok":true})");
  auto stored = kv::GetBytes(kv::kScopeActionRecord, "log:acc1");
  ASSERT_TRUE(stored);
  const json list = json::parse(*stored);
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list.front()["payload"]["i"], 1);
  EXPECT_EQ(list.back()["payload"]["i"], 200);
  EXPECT_EQ(list.back()["tId"], "t-act");

  // Signed out: the guard's answer, nothing recorded.
  auto out = listener_test::MakeCore("n1", "acc2", false);
  EXPECT_NE(out->RecordActionSync(R"({"i":0})", "t-out").find("\"error\""), std::string::npos);
  EXPECT_NE(out->GetNetQualityLevelSync("", "t-out").find("\"error\""), std::string::npos);
  EXPECT_FALSE(kv::GetBytes(kv::kScopeActionRecord, "log:acc2"));
}

}  // namespace
}  // namespace pc::api_impl::account_device
