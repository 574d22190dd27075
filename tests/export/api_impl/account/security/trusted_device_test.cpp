/*
 * Checks the readers that turn loosely typed device data into booleans and times, then the mapping
 * of a whole platform answer to trusted devices and the order they are shown in. An unreadable
 * boolean counts as false and an unreadable time as 0, but an answer of the wrong shape is an
 * error. The mapping tests meet the same reading rules again in members such as wsOnline and
 * loginStateAt, so a change to a reader shows up in both places. The tests call plain functions
 * and share no state.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/account/security/account_trusted_device.h"
#include "export/api_impl/account/security/device_readings.h"
#include "compat/errcode/errcode.h"

namespace pc::api_impl::account_security {
namespace {

using nlohmann::json;

TEST(DeviceReadingTest, BoolFromAny) {
  // Any number other than zero is true, negative and fractional ones included, but text must be
  // exactly "1" or "true".
  for (const json& v : {json(true), json(1), json(-2), json(0.5), json("1"), json("true")}) {
    EXPECT_TRUE(boolFromAny(v)) << v.dump();
  }
  // Text is neither trimmed nor folded to lower case, and a container is false even when it has
  // elements.
  for (const json& v : {json(false), json(0), json(0.0), json("TRUE"), json("True"), json(" 1"), json("yes"),
                        json(nullptr), json::object(), json::array({1})}) {
    EXPECT_FALSE(boolFromAny(v)) << v.dump();
  }
}

TEST(DeviceReadingTest, TimesInEveryForm) {
  // The names are tried in order, and the first usable value wins; zero is usable, while null, a
  // boolean or undated text moves on to the next name. Numbers up to 10^12 are seconds and are
  // multiplied by 1000, larger ones are milliseconds. So 1700000000.9876 becomes 1700000000987.6
  // and is cut to 1700000000987. Negative numbers always count as seconds, so -1e17 would become
  // -1e20, which does not fit in 64 bits and gives 0.
  const struct {
    const char* name;
    const char* record;
    int64_t want;
  } cases[] = {
      {"ten-digit seconds", R"({"t":1700000000})", 1700000000000},
      {"milliseconds unchanged", R"({"t":1700000000123})", 1700000000123},
      {"exactly 10^12 counts as seconds", R"({"t":1000000000000})", 1000000000000000},
      {"float seconds truncated after scaling", R"({"t":1700000000.9876})", 1700000000987},
      {"float milliseconds truncated", R"({"t":1700000000123.9})", 1700000000123},
      {"negative seconds scaled", R"({"t":-5})", -5000},
      {"zero is a result", R"({"t":0,"u":1700000000})", 0},
      {"null passes on", R"({"t":null,"u":1700000000})", 1700000000000},
      {"missing passes on", R"({"u":1700000000})", 1700000000000},
      {"boolean passes on", R"({"t":true,"u":1700000000})", 1700000000000},
      {"RFC 3339 in UTC", R"({"t":"2023-11-14T22:13:20Z"})", 1700000000000},
      {"RFC 3339 with fraction and offset", R"({"t":"2023-11-15T00:13:20.5+02:00"})", 1700000000500},
      {"RFC 3339 negative offset", R"({"t":"2023-11-14T21:13:20-01:00"})", 1700000000000},
      {"text that is no date passes on", R"({"t":"yesterday","u":"2023-11-14T22:13:20Z"})", 1700000000000},
      {"numeric text is no date", R"({"t":"1700000000"})", 0},
      {"no name gives a time", R"({"x":1})", 0},
      {"large milliseconds unchanged", R"({"t":9223372036854775807})", 9223372036854775807},
      {"huge negative reads as 0", R"({"t":-9223372036854775807})", 0},
      {"beyond signed 64 bits reads as 0", R"({"t":18446744073709551615})", 0},
      {"huge float reads as 0", R"({"t":1e300})", 0},
      {"huge negative float reads as 0", R"({"t":-1e17})", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseDeviceTimeMs(json::parse(c.record), {"t", "u"}), c.want) << c.name;
  }
}

TEST(DeviceReadingTest, StrictRfc3339) {
  EXPECT_EQ(parseRfc3339Ms("1970-01-01T00:00:00Z"), 0);
  // Digits past the millisecond are cut, not rounded, and 29 February is accepted because 2024 is
  // a leap year.
  EXPECT_EQ(parseRfc3339Ms("2024-02-29T00:00:00.123456Z"), 1709164800123);
  // Times before 1970 are negative, and the epoch itself is 0, so failure has to be told by the
  // missing value and not by the number.
  EXPECT_EQ(parseRfc3339Ms("1969-12-31T23:59:59Z"), -1000);
  // Each text breaks one rule: a day, month, hour, minute or second out of range (a leap second
  // too), a missing T or zone, a fraction without digits, trailing text, an offset without a colon
  // or beyond 23 hours, a one-digit month.
  for (const char* bad : {"", "2023-02-29T00:00:00Z", "2023-13-01T00:00:00Z", "2023-01-01T24:00:00Z",
                          "2023-01-01T00:60:00Z", "2023-01-01T00:00:60Z", "2023-01-01 00:00:00Z",
                          "2023-01-01T00:00:00", "2023-01-01T00:00:00.Z", "2023-01-01T00:00:00Zx",
                          "2023-01-01T00:00:00+0200", "2023-01-01T00:00:00+24:00", "2023-1-01T00:00:00Z"}) {
    EXPECT_FALSE(parseRfc3339Ms(bad).has_value()) << bad;
  }
}

TEST(TrustedDeviceMapTest, MembersAndCurrentDevice) {
  // The null is skipped, which leaves four devices. The first is current although isCurrent is
  // false, because its trimmed identifier equals the one passed in. Its missing name comes from
  // the platform, its address from lastIP, and its null activation time from lastLoginTime.
  const auto devices = mapPlatformTrustedDevicesResponse(R"({"devices":[
      null,
      {"deviceId":" d1 ","devicePlatform":"linux","isCurrent":false,"wsOnline":"1","loggedIn":1,
       "lastIP":"10.0.0.1","lastActivateIpRegion":"Here","lastActivateTime":null,"lastLoginTime":1700000000,
       "loginStateAt":"2023-11-14T22:13:20Z","wsStateAt":1700000000123,"extra":"dropped"},
      {"deviceId":"d2","deviceName":"Desk","isCurrent":"true","wsOnline":"TRUE","lastActivateIp":"1.2.3.4",
       "lastIP":"9.9.9.9","lastActivateTime":0,"lastLoginTime":1700000000},
      {"deviceId":"d3","isCurrent":1},
      {"deviceId":"D1"}]})",
                                                         "d1");
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 4u);
  EXPECT_EQ(toJSON((*devices)[0]), nlohmann::ordered_json::parse(R"({
      "deviceId":"d1","deviceName":"linux","devicePlatform":"linux","onlineStatus":1,"loggedIn":true,
      "loginStateAt":1700000000000,"wsOnline":true,"wsStateAt":1700000000123,"lastActivateIp":"10.0.0.1",
      "lastActivateIpRegion":"Here","lastActivateTime":1700000000000,"isCurrentDevice":true})"));
  // Here isCurrent alone marks the device as current, since the identifier differs. lastActivateIp
  // wins over lastIP, and an activation time of 0 is a value, so lastLoginTime is not used.
  const TrustedDevice& d2 = (*devices)[1];
  EXPECT_EQ(d2.deviceName, "Desk");
  EXPECT_EQ(d2.onlineStatus, 0);
  EXPECT_FALSE(d2.wsOnline);
  EXPECT_EQ(d2.lastActivateIp, "1.2.3.4");
  EXPECT_EQ(d2.lastActivateTime, 0);
  EXPECT_TRUE(d2.isCurrentDevice);
  EXPECT_TRUE((*devices)[2].isCurrentDevice);
  EXPECT_FALSE((*devices)[3].isCurrentDevice) << "the identifier is compared exactly";
  // Two empty identifiers do not match; otherwise a device without one would be shown as current
  // whenever the caller's own is unknown.
  EXPECT_FALSE(mapTrustedDevice(json{{"deviceId", ""}}, "").isCurrentDevice);
}

TEST(TrustedDeviceMapTest, AnswerShapes) {
  // A missing, null or empty list means no devices, which is a success.
  for (const char* data : {"{}", R"({"devices":null})", "null", R"({"devices":[]})"}) {
    auto r = mapPlatformTrustedDevicesResponse(data, "x");
    ASSERT_TRUE(r.has_value()) << data;
    EXPECT_TRUE(r->empty()) << data;
  }
  // Empty text is an error here although "null" is not, and an element that is neither an object
  // nor null fails the whole answer.
  for (const char* data : {"", "  ", "[1]", "{oops", R"({"devices":{}})", R"({"devices":[1]})", "\"x\""}) {
    auto r = mapPlatformTrustedDevicesResponse(data, "x");
    ASSERT_FALSE(r.has_value()) << data;
    EXPECT_EQ(errcode::CallbackError(r.error()).code, 50999) << data;
  }
}

TEST(TrustedDeviceSortTest, CurrentThenOnlineThenLatestStable) {
  // Sets onlineStatus and wsOnline together, so the expected order does not depend on which of
  // them the sort reads.
  auto dev = [](std::string id, bool current, bool online, int64_t at) {
    TrustedDevice d;
    d.deviceId = std::move(id);
    d.isCurrentDevice = current;
    d.onlineStatus = online ? 1 : 0;
    d.wsOnline = online;
    d.lastActivateTime = at;
    return d;
  };
  // Each rule is set against the next: "me" is current but has time 0, and "online" has time 1
  // against 90 for "recent". tieA and tieB share time 50 and must keep their input order, which
  // needs a stable sort.
  std::vector<TrustedDevice> devices{dev("old", false, false, 10),   dev("tieA", false, false, 50),
                                     dev("online", false, true, 1),  dev("recent", false, false, 90),
                                     dev("tieB", false, false, 50),  dev("me", true, false, 0)};
  sortTrustedDevices(devices);
  std::vector<std::string> order;
  for (const auto& d : devices) order.push_back(d.deviceId);
  EXPECT_EQ(order, (std::vector<std::string>{"me", "online", "recent", "tieA", "tieB", "old"}));
}

}  // namespace
}  // namespace pc::api_impl::account_security
