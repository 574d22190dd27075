// The validity text of invite codes (days on the UTC calendar, the date in the local zone, under a
// fixed TZ and a fake clock), and, on a real instance against the development node, the own face
// on an invite code and the read mark of announcements in the shared store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "answer_recorder.h"
#include "compat/kv/kv.h"
#include "pkg/kvstore/store.h"
#include "devnode_fixture.h"
#include "engine_fake.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/grp/extra_calls/install.h"
#include "export/api_impl/space/invite_links/install.h"
#include "export/api_impl/space/invite_links/qr_end_string.h"
#include "pkg/i18n/i18n.h"
#include "pkg/timer/fake_clock.h"
#include "platform_caller.h"
#include "tools/devnode/dev_node.h"
#include "tools/devnode/invite_space_routes.h"

namespace pc::api_impl::invite_links {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::system_clock;

// The process's local zone set for one test (POSIX zone texts need no zone database).
class ScopedLocalZone {
 public:
  explicit ScopedLocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedLocalZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

system_clock::time_point WallAt(int64_t unixMs) { return system_clock::time_point(milliseconds(unixMs)); }

constexpr int64_t k20240101 = 1704067200000;  // 2024-01-01T00:00:00Z
constexpr int64_t kHour = 3600000;
constexpr int64_t kLastMsOf9999 = 253402300799999;  // 9999-12-31T23:59:59.999Z

std::string ValidityText(int days, const char* date) {
  return "This QR code is valid for " + std::to_string(days) + " days (before " + date + ")";
}

TEST(QrEndString, DaysOnTheUtcCalendarAndTheDateInTheLocalZone) {
  i18n::SetCurrentLanguage("en-US");
  struct Case {
    const char* name;
    const char* tz;
    int64_t now;
    int64_t end;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      // Across UTC midnight an hour later is a day later; in UTC+9 the date is the next morning's.
      {"next_utc_day", "XST-9", k20240101 + 23 * kHour + kHour / 2, k20240101 + 24 * kHour + kHour / 2, ValidityText(1, "2024-01-02")},
      // The same UTC day: 0 days, while the local date is already the next one.
      {"same_utc_day_next_local_date", "XST-9", k20240101 + kHour / 6, k20240101 + 20 * kHour, ValidityText(0, "2024-01-02")},
      // West of UTC the date is still the day before.
      {"west_of_utc", "XST+5", k20240101 + 12 * kHour, k20240101 + 50 * kHour, ValidityText(2, "2024-01-02")},
      {"in_the_past", "XST-9", k20240101, k20240101 - 7 * 24 * kHour, ValidityText(0, "2023-12-25")},
      {"first_millisecond", "UTC0", k20240101, 1, ValidityText(0, "1970-01-01")},
      {"zero", "UTC0", k20240101, 0, std::nullopt},
      {"negative", "UTC0", k20240101, -1, std::nullopt},
      {"last_four_digit_year_west", "XST+5", k20240101, kLastMsOf9999, ValidityText(2913173, "9999-12-31")},
      {"five_digit_year_east", "XST-9", k20240101, kLastMsOf9999, std::nullopt},
      {"largest_instant", "UTC0", k20240101, std::numeric_limits<int64_t>::max(), std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedLocalZone zone(c.tz);
    EXPECT_EQ(qrEndString(c.end, WallAt(c.now)), c.want) << c.name;
  }
}

TEST(QrEndString, EndTimeReadAsNumberOrDecimalText) {
  struct Case {
    json value;
    int64_t want;
  };
  const Case cases[] = {
      {1704067200000, 1704067200000},
      {"1704067200000", 1704067200000},
      {1704067200000.9, 1704067200000},
      {-5.9, -5},
      {"12a", 0},
      {1e300, std::numeric_limits<int64_t>::max()},
      {true, 0},
      {json::array({5}), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonInt64(c.value), c.want) << c.value.dump();
}

TEST(QrEndString, FillReadsTheDefaultClock) {
  i18n::SetCurrentLanguage("en-US");
  ScopedLocalZone zone("UTC0");
  auto clock = timer::FakeClock::Make();  // its calendar starts at 2024-01-01T00:00:00Z
  timer::ScopedDefaultClock useClock(clock);
  clock->JumpWall(std::chrono::hours(24 * 3));
  json answer{{"endTime", std::to_string(k20240101 + 10 * 24 * kHour)}, {"qrCode", "c"}};
  fillQrEndString(answer);
  EXPECT_EQ(answer["endString"], ValidityText(7, "2024-01-11"));
  EXPECT_EQ(answer["endTime"], std::to_string(k20240101 + 10 * 24 * kHour));

  for (json other : {json{{"endTime", "soon"}}, json{{"x", 1}}, json(nullptr), json::array()}) {
    const json before = other;
    fillQrEndString(other);
    EXPECT_EQ(other, before);
  }
}

// ---- calls on a real instance against the development node ----

class InviteCallsOnTheNode : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    std::string err;
    ASSERT_TRUE(node_.Start(&err)) << err;
    routes_ = std::make_unique<devnode::InviteSpaceRoutes>(node_.platform().routes(), node_.auth());
    devnode_fixture::UseNodeForPlatformCalls(node_.pki());
    Install();
    group_extra_calls::Install();
    auto cfg = std::make_shared<core::CoreCfg>();
    cfg->selectNodeId = "n1";
    cfg->selectAccountId = "acc1";
    core_ = core::NewCore(cfg);
    core_->Inst()->setEndpoints(node_.platform().url(), "", "");
    pc::testing::SaveSignIn("n1", "acc1", true, "atk-1", "rtk-1");
    node_.auth().SetTokens("atk-1", "rtk-1");
    std::unique_lock lk(core_->Inst()->mu);
    core_->Inst()->accountID = "acc1";
    core_->Inst()->loggedIn = true;
  }

  void TearDown() override {
    core::SetLookupSelfSpaceMemberFace(nullptr);
    platform_session::SetPlatformCaller(nullptr);
    node_.Stop();
    CoreEnvTest::TearDown();
  }

  test_support::Answer Run(void (core::Core::*op)(const std::string&, const std::string&, api_intf::RltCallbackPtr),
                           const json& params) {
    auto cb = std::make_shared<test_support::AnswerRecorder>();
    ((*core_).*op)(params.dump(), "t-inv", cb);
    return cb->Wait();
  }

  devnode::DevNode node_;
  std::unique_ptr<devnode::InviteSpaceRoutes> routes_;
  core::CorePtr core_;
};

TEST_F(InviteCallsOnTheNode, OwnInviteCodeCarriesTheKnownFaceOfItsSpace) {
  core::SetLookupSelfSpaceMemberFace([](core::CoreInstance&, const std::string& spaceId) {
    core::SelfSpaceFace face;
    if (spaceId == "s-face") face = {true, {"", "pv", "key"}, "Me Here", 3};
    if (spaceId == "s-no-avatar") face = {true, {}, "Plain", 1};
    return face;
  });
  struct Case {
    const char* space;
    json want;  // the echo of the body plus the face
  };
  const Case cases[] = {
      {"s-face", {{"avatar", {{"providerId", "pv"}, {"objectKey", "key"}}}, {"name", "Me Here"}}},
      {"s-no-avatar", {{"avatar", nullptr}, {"name", "Plain"}}},
      {"s-unknown", json::object()},
  };
  for (const auto& c : cases) {
    auto a = Run(&core::Core::FrdGenerateQrCode, {{"spaceId", c.space}});
    ASSERT_TRUE(a.ok) << c.space << " " << a.text();
    json want = c.want;
    want.update(json{{"nodeId", "n1"}, {"spaceId", c.space}, {"type", 2}});
    EXPECT_EQ(json::parse(a.data), want) << c.space;
  }
}

TEST_F(InviteCallsOnTheNode, MarkAllAnnouncementsReadStoresTheNewestIdAndSurvivesAStoreFailure) {
  const char* listPath = "/platform/space/group/announceListGet";
  routes_->SetData(listPath, json{{"announcements", {{{"announceId", " a-new "}}, {{"announceId", "a-old"}}}}});
  auto a = Run(&core::Core::GrpMarkAllAnnounceAsRead, {{"spaceId", "main"}, {"groupId", " g1 "}});
  ASSERT_TRUE(a.ok) << a.text();
  EXPECT_EQ(a.data, R"({"ok":true})");
  EXPECT_EQ(kv::GetBytes(kv::kScopeBlank, "grp_announce_read_g1"), "a-new");
  EXPECT_EQ(routes_->Bodies(listPath)[0]["pageSize"], 1);

  // The store goes away while the list is on its way: the mark is lost, the call still succeeds.
  node_.platform().routes().Handle("POST", listPath, [](const devnode::NodeRequest&) {
    kvstore::CloseCurrent();
    return devnode::NodeResponse::Json(200, R"({"code":0,"data":{"announcements":[{"announcementId":"a-newer"}]}})");
  });
  a = Run(&core::Core::GrpMarkAllAnnounceAsRead, {{"spaceId", "main"}, {"groupId", "g1"}});
  EXPECT_TRUE(a.ok) << a.text();
  EXPECT_EQ(a.data, R"({"ok":true})");
  EXPECT_FALSE(EntriesWith("GrpMarkAllAnnounceAsRead store failed").empty());
}

}  // namespace
}  // namespace pc::api_impl::invite_links
