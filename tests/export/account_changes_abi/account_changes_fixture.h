// A host signed in as "acc-change" (user@example.com) with the node's second-factor, account-change
// and own-account routes, and the steps every account-change flow shares: its calls by flow, the
// three ways to prove the holder's identity, and what reached the node.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "signed_in_host.h"
#include "tools/devnode/account_change_routes.h"
#include "tools/devnode/account_routes.h"
#include "tools/devnode/mfa_routes.h"

namespace pc::hostsim {

inline constexpr const char* kChangeAccount = "acc-change";
inline constexpr const char* kChangeEmail = "user@example.com";
// Also the text that tests search the host's files for, so it should stay distinctive enough not
// to turn up there by chance.
inline constexpr const char* kChangeSignInPassword = "Pw-host-secret";
inline constexpr const char* kChangeAccountPassword = "Secret-1";  // what the node's password check accepts

// One of the three flows: its call prefix and its identity routes.
struct ChangeFlowNames {
  // Joined with a step's suffix to form the export's name: "AccountDestroy" and
  // "IdentityVerifyOtp" give "AccountDestroyIdentityVerifyOtp".
  std::string prefix;  // "AccountChangeEmail", "AccountChangePassword", "AccountDestroy"
  const char* identitySendOtpPath;
  const char* identityVerifyOtpPath;
  const char* identityVerifyTotpPath;
};
inline const ChangeFlowNames kEmailFlow{"AccountChangeEmail", devnode::kEmailIdentitySendOtpRoutePath,
                                        devnode::kEmailIdentityVerifyOtpRoutePath,
                                        devnode::kEmailIdentityVerifyTotpRoutePath};
inline const ChangeFlowNames kPasswordFlow{"AccountChangePassword", devnode::kPasswordIdentitySendOtpRoutePath,
                                           devnode::kPasswordIdentityVerifyOtpRoutePath,
                                           devnode::kPasswordIdentityVerifyTotpRoutePath};
inline const ChangeFlowNames kDestroyFlow{"AccountDestroy", devnode::kDestroyIdentitySendOtpRoutePath,
                                          devnode::kDestroyIdentityVerifyOtpRoutePath,
                                          devnode::kDestroyIdentityVerifyTotpRoutePath};

enum class IdentityMethod { Password, EmailCode, Authenticator };
// The order and length matter to the deletion test, which pairs round 0, 1 and 2 with its own list
// of three scripted answers.
inline constexpr IdentityMethod kIdentityMethods[] = {IdentityMethod::Password, IdentityMethod::EmailCode,
                                                      IdentityMethod::Authenticator};

// The host, its node and the sign-in are created once and shared by the suite, so whatever a test
// changes on the account is still changed for the next test in the same process.
class AccountChangesThroughTheLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = new SignedInHost(HostOptions{.seededNodeListed = true});
    // SignIn is tried only when Start has succeeded. After a failure the route objects below stay
    // null, and SetUp fails each test before it can use them. They are created after Start because
    // they attach to the running node's routes.
    if (!host->Start().empty() || !host->SignIn(kChangeAccount, kChangeEmail, kChangeSignInPassword).empty()) return;
    mfa = new devnode::MfaRoutes(host->node().platform().routes(), host->node().auth());
    changes = new devnode::AccountChangeRoutes(host->node().platform().routes(), host->node().auth());
    self = new devnode::AccountRoutes(host->node().platform().routes(), host->node().auth());
    self->SetSelfData({{"accountId", kChangeAccount}, {"email", kChangeEmail}});
  }
  static void TearDownTestSuite() {
    // Signs out only when the setup worked and no test has cleared signedIn, so a broken start is
    // not reported a second time here.
    if (host && host->setupError().empty() && signedIn) {
      EXPECT_EQ(host->SignOut(), "");
    }
    delete host;  // the node stops before the routes it calls go
    delete mfa;
    delete changes;
    delete self;
    host = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(host && host->setupError().empty()) << (host ? host->setupError() : ""); }

  static Envelope Call(const std::string& name, const nlohmann::json& params, std::string_view tId = "") {
    return CallText(name, params.dump(), tId);
  }
  // Takes the parameters as raw text so that a test can also pass something that is not JSON. It
  // fits only exports that return "method run end"; one that returns its own name would fail the
  // check.
  static Envelope CallText(const std::string& name, const std::string& params, std::string_view tId = "") {
    auto r = host->lib().CallAsync(name, params.c_str(), host->Ctx(tId).c_str());
    EXPECT_EQ(r.returned, "method run end") << name;
    return r.only();
  }
  // Parsing without exceptions turns unreadable text into a discarded value, so a comparison with
  // the expected object fails instead of the test being thrown out of.
  static nlohmann::json Data(const Envelope& e) { return nlohmann::json::parse(e.data(), nullptr, false); }
  static nlohmann::json Body(const devnode::NodeRequest& r) { return nlohmann::json::parse(r.body, nullptr, false); }
  // Callers take back() as the latest request, which needs at least one, so they first assert that
  // the call producing it succeeded.
  static std::vector<nlohmann::json> Bodies(const std::string& path) {
    std::vector<nlohmann::json> out;
    for (const auto& r : changes->Requests(path)) out.push_back(Body(r));
    return out;
  }
  // Compared before and after a call to show that a refusal came from the library itself. Requests
  // to the own-account routes are not part of the sum.
  static size_t NodeRequests() { return changes->AllRequests().size() + mfa->AllRequests().size(); }

  // Proves the holder's identity in `flow`'s task; empty on success, else the failure's code and text.
  static std::string ProveIdentity(const ChangeFlowNames& flow, IdentityMethod method, const std::string& taskId) {
    Envelope a;
    switch (method) {
      case IdentityMethod::Password:
        // The leading blank is deliberate: the node accepts the password without it, so the step
        // passes only if the library trims it first. The codes below are padded for the same
        // reason.
        a = Call(flow.prefix + "IdentityVerifyPassword", {{"taskId", taskId}, {"password", std::string(" ") + kChangeAccountPassword}});
        break;
      case IdentityMethod::EmailCode: {
        // The code has to be requested before it can be verified. A failed request is returned at
        // once, so that the message shows this step and not the verification after it.
        const auto sent = Call(flow.prefix + "IdentitySendOtp", {{"taskId", taskId}});
        if (sent.code() != 0) return std::to_string(sent.code()) + " " + sent.text;
        a = Call(flow.prefix + "IdentityVerifyOtp", {{"taskId", taskId}, {"code", " 224466 "}});
        break;
      }
      case IdentityMethod::Authenticator:
        a = Call(flow.prefix + "IdentityVerifyTotp", {{"taskId", taskId}, {"totpCode", " 135790 "}});
        break;
    }
    if (a.code() != 0) return std::to_string(a.code()) + " " + a.text;
    // The answer must be exactly this object, so a session id slipping through to the host fails
    // the proof in every flow and with every method.
    if (Data(a) != nlohmann::json({{"ok", true}})) return "answer " + a.text;
    return "";
  }
  // The node's sign-in prefill entries (e-mail -> entry) of every known node.
  static nlohmann::json PrefillEntries() {
    // Asks the library anew on each call, so the result reflects the change just made. If two
    // nodes list the same address, the later node's entry replaces the earlier one.
    nlohmann::json out = nlohmann::json::object();
    const auto nodes = Data(Call("GetNodeList", nlohmann::json::object()));
    for (const auto& node : nodes) {
      for (const auto& e : node.value("recentLoginedAccounts", nlohmann::json::array())) out[e.value("email", "")] = e;
    }
    return out;
  }
  // Compares raw bytes across every regular file below the base directory, databases and logs
  // included. It finds plain text only, so a false result means that the value is not stored
  // readably, not that it is not stored at all.
  static bool AnyFileHolds(std::string_view needle) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(host->baseDir())) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  inline static SignedInHost* host = nullptr;
  inline static devnode::MfaRoutes* mfa = nullptr;
  inline static devnode::AccountChangeRoutes* changes = nullptr;
  inline static devnode::AccountRoutes* self = nullptr;
  inline static bool signedIn = true;  // a test that ends signed out leaves nothing to sign out
};

}  // namespace pc::hostsim
