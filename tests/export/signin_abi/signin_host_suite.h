// One host per test process, started through the loaded library against a development node that
// also serves the e-mail code sign-in; the host is not signed in until a test signs it in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

#include "signed_in_host.h"
#include "tools/devnode/email_login_routes.h"

namespace pc::hostsim {

class SignInHostSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = new SignedInHost();
    if (host->Start().empty()) {
      email = new devnode::EmailLoginRoutes(host->node().platform().routes(), host->node().auth());
    }
  }
  // The node stops with the host, before the routes it calls go.
  static void TearDownTestSuite() {
    delete host;
    delete email;
    host = nullptr;
    email = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(host && host->setupError().empty()) << (host ? host->setupError() : ""); }

  // An export with the sign-in shape, called with the task as the context's tId.
  static CallResult Call(const std::string& name, const nlohmann::json& params, std::string_view tId) {
    return host->lib().CallAsync(name, params.dump().c_str(), host->Ctx(tId).c_str());
  }
  // Its one answer's code (0 for a success).
  static int64_t CodeOf(const std::string& name, const nlohmann::json& params, std::string_view tId) {
    return Call(name, params, tId).only().code();
  }
  // Every log file, once a line holding each of `needles` has been written (what was there when
  // none came: the failed expectation tells).
  static std::string LogsOnceWritten(std::initializer_list<std::string_view> needles) {
    std::string logs;
    const auto written = [&] {
      logs = host->LogText();
      std::istringstream lines(logs);
      for (std::string line; std::getline(lines, line);) {
        if (std::all_of(needles.begin(), needles.end(),
                        [&](std::string_view n) { return line.find(n) != std::string::npos; })) {
          return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(SignedInHost::WaitUntil(written)) << *needles.begin();
    return logs;
  }
  static size_t PlatformRequests() { return host->node().platform().log().Count(); }

  inline static SignedInHost* host = nullptr;
  inline static devnode::EmailLoginRoutes* email = nullptr;
};

}  // namespace pc::hostsim
