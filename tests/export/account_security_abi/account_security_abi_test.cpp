// A signed-in host changes its second factors, resets a password and manages its trusted devices
// through the library's exports against the development node: every export returns "<Name> Done"
// and answers once, and no log file holds an authenticator secret, its URI or a change session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "signed_in_host.h"
#include "tools/devnode/mfa_routes.h"
#include "tools/devnode/trusted_device_routes.h"

namespace pc::hostsim {
namespace {

// Reads every regular file below dir whole and in binary, so a match may span line ends. Only the
// literal bytes are found; an encrypted or encoded form of the needle does not match, which is
// what the password reset test relies on.
bool AnyFileHolds(const std::filesystem::path& dir, std::string_view needle) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(needle) != std::string::npos) return true;
  }
  return false;
}

// One signed-in host and its node routes serve the whole suite through static members. Several
// tests compare request counts with fixed numbers, or expect no request at all, so they depend on
// each test having a process to itself.
class AccountSecurityThroughTheLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = new SignedInHost(HostOptions{.seededNodeListed = true});
    // Start and SignIn give an empty text on success. On failure the route objects stay null, and
    // deleting a null pointer in the teardown does nothing.
    if (!host->Start().empty() || !host->SignIn("acc-security").empty()) return;
    // The route objects attach to the host's running node, so they can only be made after Start.
    mfa = new devnode::MfaRoutes(host->node().platform().routes(), host->node().auth());
    devices = new devnode::TrustedDeviceRoutes(host->node().platform().routes(), host->node().auth());
  }
  static void TearDownTestSuite() {
    if (host && host->setupError().empty() && !signedOut) {
      // An EXPECT, not an ASSERT: a failed sign-out must not return early and skip the deletions
      // below.
      EXPECT_EQ(host->SignOut(), "");
    }
    delete host;  // the node stops before the routes it calls go
    delete mfa;
    delete devices;
    host = nullptr;
    mfa = nullptr;
    devices = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so tests may use host without
  // checking it. The message repeats the null check because it is built exactly when host may be
  // null.
  void SetUp() override { ASSERT_TRUE(host && host->setupError().empty()) << (host ? host->setupError() : ""); }

  // Sign-in-shaped calls return "<Name> Done"; the device calls are plain asynchronous ones.
  static Envelope Call(const std::string& name, const nlohmann::json& params, std::string_view tId = "") {
    // Both texts are temporaries that live until this statement ends, so the pointers are good
    // only during the call itself.
    auto r = host->lib().CallAsync(name, params.dump().c_str(), host->Ctx(tId).c_str());
    // The name's prefix picks the expected text: "AuthVerifyPwd" returns "AuthVerifyPwd Done",
    // while "AccountGetTrustDevice" and "GetNodeList" return "method run end".
    EXPECT_EQ(r.returned, name.starts_with("Auth") ? name + " Done" : std::string("method run end"));
    // The answer is taken as the only one the call gave, which ties each use of this helper to the
    // rule that an export answers once.
    return r.only();
  }
  // Parsing without exceptions: text that is not JSON gives a discarded value, so a bad answer
  // shows up as a failed comparison.
  static nlohmann::json Data(const Envelope& e) { return nlohmann::json::parse(e.data(), nullptr, false); }
  static nlohmann::json Body(const devnode::NodeRequest& r) { return nlohmann::json::parse(r.body, nullptr, false); }

  // The bodies that reached one route, in order.
  static std::vector<nlohmann::json> Bodies(const std::string& path) {
    std::vector<nlohmann::json> out;
    // Looks only at the factor routes; requests to the trusted-device routes are read from devices
    // directly.
    for (const auto& r : mfa->Requests(path)) out.push_back(Body(r));
    return out;
  }
  // The one line of the log text that holds `needle` ("" when none).
  static std::string LogLineWith(const std::string& logs, std::string_view needle) {
    // Only the first occurrence counts. In "a\nbXc\nd" with needle "X" the match is at 3 and the
    // line break before it at 1, so the line begins at 2 and "bXc" is returned.
    const size_t at = logs.find(needle);
    if (at == std::string::npos) return "";
    const size_t begin = logs.rfind('\n', at) == std::string::npos ? 0 : logs.rfind('\n', at) + 1;
    // On a last line without a line break the search gives npos. The length is then far too large,
    // and substr cuts it at the end of the text.
    return logs.substr(begin, logs.find('\n', at) - begin);
  }

  inline static SignedInHost* host = nullptr;
  inline static bool signedOut = false;  // a test that signs out leaves nothing to sign out
  inline static devnode::MfaRoutes* mfa = nullptr;
  inline static devnode::TrustedDeviceRoutes* devices = nullptr;
};

// The start yields a bind session and a secret, the code check yields a proof, and the
// confirmation spends session and proof together. All four sensitive values are kept to be
// searched for in the logs at the end.
TEST_F(AccountSecurityThroughTheLibrary, AuthenticatorBindChainAndNoSecretInTheLogs) {
  const auto start = Call("AuthMfaTotpBindStart", nlohmann::json::object());
  ASSERT_EQ(start.code(), 0) << start.text;
  const auto started = Data(start);
  // Checked before the conversion below, which would throw if the value were not a string.
  ASSERT_TRUE(started["bindSessionId"].is_string()) << start.text;
  const std::string bindSession = started["bindSessionId"];
  // The same URI is answered under two keys, so a host may read either.
  EXPECT_EQ(started["otpauthUri"], started["otpauthUrl"]) << start.text;
  const std::string secret = started["secret"];

  const auto check = Call("AuthMfaTotpVerify", {{"totpCode", "135790"}});
  ASSERT_EQ(check.code(), 0) << check.text;
  const std::string proof = Data(check)["actionData"]["sessionId"];

  // Without ids nothing is sent.
  const size_t before = mfa->Requests(devnode::kMfaBindTotpConfirmRoutePath).size();
  EXPECT_EQ(Call("AuthMfaTotpBindConfirm", {{"bindSessionId", " "}, {"code", "1"}}).code(), 50110);
  // The session alone is not enough: the confirmation also needs a "code" or a proof in
  // "sessionId". The two later calls use one form each.
  EXPECT_EQ(Call("AuthMfaTotpBindConfirm", {{"bindSessionId", bindSession}}).code(), 50110);
  EXPECT_EQ(mfa->Requests(devnode::kMfaBindTotpConfirmRoutePath).size(), before);

  // The padded session id must reach the node trimmed. The body compared below also shows that no
  // empty "code" is added when only the proof is given.
  const auto confirm = Call("AuthMfaTotpBindConfirm", {{"bindSessionId", " " + bindSession + " "}, {"sessionId", proof}});
  ASSERT_EQ(confirm.code(), 0) << confirm.text;
  EXPECT_EQ(Data(confirm), nlohmann::json({{"ok", true}}));
  const auto sent = mfa->Requests(devnode::kMfaBindTotpConfirmRoutePath);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(Body(sent.back()), nlohmann::json({{"bindSessionId", bindSession}, {"sessionId", proof}}));

  // A failed confirm answers only the error (the session is spent).
  const auto again = Call("AuthMfaTotpBindConfirm", {{"bindSessionId", bindSession}, {"code", "135790"}});
  EXPECT_EQ(again.code(), devnode::kMfaTicketInvalid) << again.text;
  EXPECT_EQ(again.text.find("\"ok\""), std::string::npos) << again.text;

  // Read after the last call, so the text covers the start, the check, and both the successful and
  // the refused confirmation.
  const std::string logs = host->LogText();
  for (const std::string& s : {secret, std::string("otpauth://"), bindSession, proof}) {
    EXPECT_EQ(logs.find(s), std::string::npos) << s;
  }
  // The start's answer is logged with its keys: only the masking keeps their values out.
  const std::string answerLine = LogLineWith(logs, "api-call AuthMfaTotpBindStart resp ok");
  ASSERT_FALSE(answerLine.empty()) << "the start's answer line is missing";
  for (const char* key : {"secret", "otpauthUri", "otpauthUrl", "bindSessionId"}) {
    // The answer is JSON text inside another quoted text, so its quotes carry backslashes in the
    // log. For the secret the search is for secret\":\"***\".
    EXPECT_NE(answerLine.find(std::string(key) + R"(\":\"***\")"), std::string::npos) << key << " in " << answerLine;
  }
}

// Four calls, each fed by the one before: the unbind session goes into the code send as
// "bizSessionId", the send's session into the code check, and the check's proof into the
// confirmation.
TEST_F(AccountSecurityThroughTheLibrary, EmailUnbindChain) {
  const auto start = Call("AuthMfaEmailUnbindStart", nlohmann::json::object());
  ASSERT_EQ(start.code(), 0) << start.text;
  const auto started = Data(start);
  const std::string unbind = started["unbindSessionId"];
  // The authenticator is offered as the second method and carries nothing but its type.
  EXPECT_EQ(started["verifyMethod"][1], nlohmann::json({{"type", "totp"}})) << start.text;

  const auto send = Call("AuthMfaEmailSend", {{"emailBizCode", 5}, {"bizSessionId", unbind}});
  ASSERT_EQ(send.code(), 0) << send.text;
  const auto sendData = Data(send);
  // The defaults turn missing action data into an empty session, so the failure shows in the next
  // call's code and not as an exception.
  const std::string sendSession = sendData.value("actionData", nlohmann::json::object()).value("sessionId", "");
  const auto verify = Call("AuthMfaEmailVerify", {{"sessionId", sendSession}, {"emailCode", "112233"}});
  ASSERT_EQ(verify.code(), 0) << verify.text;
  // The check answers under the same path as the send, but this is the proof. It is what the
  // confirmation must carry as "sessionId", not the send's session.
  const std::string proof = Data(verify)["actionData"]["sessionId"];

  const auto confirm =
      Call("AuthMfaEmailUnbindConfirm", {{"unbindSessionId", unbind}, {"verifyType", "primary_email"}, {"sessionId", proof}});
  ASSERT_EQ(confirm.code(), 0) << confirm.text;
  EXPECT_EQ(Data(confirm), nlohmann::json({{"ok", true}}));
  EXPECT_EQ(Body(mfa->Requests(devnode::kMfaUnbindEmailConfirmRoutePath).back()),
            nlohmann::json({{"unbindSessionId", unbind}, {"verifyType", "primary_email"}, {"sessionId", proof}}));
}

TEST_F(AccountSecurityThroughTheLibrary, PasswordResetKeepsItsTaskUntilConfirmed) {
  // The third argument is the trace id, which has to equal the task id; the call with "other"
  // further down is refused with 50140. Without an e-mail address the start succeeds with an empty
  // object.
  const auto bare = Call("AuthResetPasswordStart", {{"taskId", "reset-a"}}, "reset-a");
  ASSERT_EQ(bare.code(), 0) << bare.text;
  EXPECT_EQ(Data(bare), nlohmann::json::object());

  // Another address than the signed-in one: the prefill entry comes from the reset alone.
  const auto start = Call("AuthResetPasswordStart", {{"taskId", "reset-b"}, {"email", " reset@example.com "}}, "reset-b");
  ASSERT_EQ(start.code(), 0) << start.text;
  // The reset session is kept inside the library. The host confirms with only the task id and the
  // new password, and the library adds the rest.
  EXPECT_FALSE(Data(start).contains("resetSessionId")) << start.text;
  EXPECT_EQ(Call("AuthResetPasswordStart", {{"taskId", "reset-b"}}, "other").code(), 50140);

  // Only one failure is scripted, so the first confirmation is refused and the second gets the
  // node's ordinary answer.
  mfa->Script(devnode::kResetPasswordConfirmRoutePath, {devnode::MfaAnswer::Fail(10421, "MFA_CODE_INCORRECT", "no")});
  const nlohmann::json confirmParams{{"taskId", "reset-b"}, {"password", "New-Pw-77"}};
  EXPECT_EQ(Call("AuthResetPasswordConfirm", confirmParams, "reset-b").code(), 10421);
  const auto ok = Call("AuthResetPasswordConfirm", confirmParams, "reset-b");
  ASSERT_EQ(ok.code(), 0) << ok.text;
  EXPECT_EQ(Data(ok), nlohmann::json({{"ok", true}}));
  const auto sent = mfa->Requests(devnode::kResetPasswordConfirmRoutePath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Body(sent[0]), Body(sent[1])) << "the failed confirm kept the task";
  // Two parameters from the host become eight fields: the others come from the task, which is why
  // it has to survive a refusal unchanged.
  EXPECT_EQ(Body(sent[1]).size(), 8u) << sent[1].body;
  EXPECT_EQ(Call("AuthResetPasswordConfirm", confirmParams, "reset-b").code(), 50140) << "the task ended";
  EXPECT_EQ(host->LogText().find("New-Pw-77"), std::string::npos);

  // The address outlived the failed confirm: the node's prefill holds it with the new password as a
  // password sign-in, and no file holds that password in the clear.
  const auto nodes = Data(Call("GetNodeList", nlohmann::json::object()));
  // Stays null unless an account with the reset address is found, which the is_object check below
  // then reports with the whole node list.
  nlohmann::json entry;
  for (const auto& node : nodes) {
    for (const auto& e : node.value("recentLoginedAccounts", nlohmann::json::array())) {
      if (e.value("email", "") == "reset@example.com") entry = e;
    }
  }
  ASSERT_TRUE(entry.is_object()) << nodes.dump();
  EXPECT_EQ(entry.value("password", ""), "New-Pw-77");
  // The default of 0 differs from the expected 1, so a missing login type cannot pass for a
  // password sign-in.
  EXPECT_EQ(entry.value("loginType", 0), 1);
  // Wider than the log check above: it covers everything stored below the host's base directory,
  // although the node list itself gives the password back in the clear.
  EXPECT_FALSE(AnyFileHolds(host->baseDir(), "New-Pw-77"));
}

TEST_F(AccountSecurityThroughTheLibrary, TrustedDevicesSortedRefreshedOnceAndRemoved) {
  // Each entry stands for one rule: null is dropped, "wsOnline" given as the text "1" counts as
  // online, times come as numbers or as date text, and "dev-1" is marked as not current although
  // it is this device.
  devices->SetDevicesData({{"devices",
                            {nullptr,
                             {{"deviceId", "old"}, {"lastActivateTime", 1600000000}},
                             {{"deviceId", "online"}, {"wsOnline", "1"}, {"lastActivateTime", "2020-01-01T00:00:00Z"}},
                             {{"deviceId", "recent"}, {"lastActivateTime", 1700000000123}},
                             {{"deviceId", "dev-1"}, {"isCurrent", false}, {"lastLoginTime", 1000000000000}}}}});
  // The first list request is refused as expired and repeated after a refresh, hence the two extra
  // requests counted below.
  devices->ExpireNext();
  const size_t before = devices->Requests(devnode::kTrustedDevicesRoutePath).size();
  const auto list = Call("AccountGetTrustDevice", nlohmann::json::object());
  ASSERT_EQ(list.code(), 0) << list.text;
  std::vector<std::string> order;
  for (const auto& d : Data(list)) order.push_back(d["deviceId"]);
  // This device comes first despite its false flag, then the online one despite its date in 2020.
  // The others follow by time, the latest first, and the null entry is gone.
  EXPECT_EQ(order, (std::vector<std::string>{"dev-1", "online", "recent", "old"})) << list.text;
  // The entry has no "lastActivateTime", so "lastLoginTime" stands in. The number 1000000000000 is
  // taken as seconds and multiplied by 1000.
  EXPECT_EQ(Data(list)[0]["lastActivateTime"], 1000000000000000);
  // Midnight UTC on 1 January 2020 is 1577836800 seconds, so the answer is in milliseconds.
  EXPECT_EQ(Data(list)[1]["lastActivateTime"], 1577836800000);
  const auto sent = devices->Requests(devnode::kTrustedDevicesRoutePath);
  ASSERT_EQ(sent.size(), before + 2) << "one refusal, one repeat";
  // The library adds its own device id to a call made without parameters; the same id is what puts
  // "dev-1" at the top.
  EXPECT_EQ(Body(sent.back()), nlohmann::json({{"currentDeviceId", "dev-1"}}));

  const size_t kicks = devices->Requests(devnode::kTrustedDeviceKickRoutePath).size();
  EXPECT_EQ(Call("AccountRemoveTrustedDevice", {{"deviceId", "  "}}).code(), 50110);
  EXPECT_EQ(devices->Requests(devnode::kTrustedDeviceKickRoutePath).size(), kicks);
  const auto removed = Call("AccountRemoveTrustedDevice", {{"deviceId", " dev-1 "}});
  ASSERT_EQ(removed.code(), 0) << removed.text;
  EXPECT_EQ(Data(removed), nlohmann::json({{"ok", true}}));
  // The removal names the trimmed target and this device separately. Here they are the same, so a
  // host may remove the device it runs on.
  EXPECT_EQ(Body(devices->Requests(devnode::kTrustedDeviceKickRoutePath).back()),
            nlohmann::json({{"deviceId", "dev-1"}, {"currentDeviceId", "dev-1"}}));

  const auto longTerm = Call("AccountGetLongTermDevice", nlohmann::json::object());
  ASSERT_EQ(longTerm.code(), 0) << longTerm.text;
  EXPECT_EQ(Data(longTerm)["deviceId"], "dev-long");
}

TEST_F(AccountSecurityThroughTheLibrary, FactorOverviewInEveryFormThePlatformWrites) {
  using devnode::ManageListForm;
  using devnode::ManageListPlan;
  // The platform's nested form. It serves as the expected answer of the last row, since an
  // overview in this form must come through untouched.
  const nlohmann::json nested{{"canUnbind", true},
                              {"totpMfa", {{"status", 1}}},
                              {"emailMfa", {{"status", 1}, {"email", "b***@example.com"}}},
                              {"primaryEmailMasked", "u***@example.com"}};
  // The plan sets the form, then the authenticator and e-mail flags, then optionally the backup
  // address.
  struct Row {
    const char* name;
    ManageListPlan plan;
    nlohmann::json expected;
  };
  // Flat flags are rewritten into the nested form: true and false become status 1 and 0. In the
  // text-flag row both factors are on in the plan, but text is not a boolean, so both statuses are
  // 0 and "canUnbind" is false.
  const Row rows[] = {
      {"flat, authenticator only", {ManageListForm::Flat, true, false},
       {{"canUnbind", true}, {"totpMfa", {{"status", 1}}}, {"emailMfa", {{"status", 0}}}}},
      {"flat, backup e-mail trimmed", {ManageListForm::Flat, false, true, "  b***@example.com "},
       {{"canUnbind", true}, {"totpMfa", {{"status", 0}}}, {"emailMfa", {{"status", 1}, {"email", "b***@example.com"}}}}},
      {"flat, flags as texts are not booleans", {ManageListForm::FlatTextFlags, true, true},
       {{"canUnbind", false}, {"totpMfa", {{"status", 0}}}, {"emailMfa", {{"status", 0}}}}},
      {"nested, passed on unchanged", {ManageListForm::Nested, true, true}, nested},
  };
  for (const auto& row : rows) {
    mfa->SetManageListPlan(row.plan);
    // The extra parameter must not travel: the body checked after the loop is an empty object.
    const auto a = Call("AuthMfaManageList", {{"ignored", 1}});
    ASSERT_EQ(a.code(), 0) << row.name << ": " << a.text;
    EXPECT_EQ(Data(a), row.expected) << row.name;
  }
  const auto sent = mfa->Requests(devnode::kMfaManageListRoutePath);
  // One request per row and none before them, so every call asks the node anew and nothing is
  // answered from an earlier overview.
  ASSERT_EQ(sent.size(), std::size(rows));
  EXPECT_EQ(Body(sent.back()), nlohmann::json::object());
  EXPECT_TRUE(sent.back().Header("Atk").has_value()) << "sent authenticated";

  // An overview naming a factor object, even null, is the platform's; no data is the empty overview.
  mfa->SetManageList({{"emailMfa", nullptr}, {"extra", 2}});
  EXPECT_EQ(Data(Call("AuthMfaManageList", nlohmann::json::object())), nlohmann::json({{"emailMfa", nullptr}, {"extra", 2}}));
  mfa->Script(devnode::kMfaManageListRoutePath, {devnode::MfaAnswer::Data(nullptr)});
  EXPECT_EQ(Data(Call("AuthMfaManageList", nlohmann::json::object())), nlohmann::json::object());
  // A flat flag next to a factor object: the object's name decides, even when its value is null,
  // so the flag is not converted and both keys come through as they are.
  mfa->SetManageList({{"hasTOTP", true}, {"totpMfa", nullptr}});
  EXPECT_EQ(Data(Call("AuthMfaManageList", nlohmann::json::object())), nlohmann::json({{"hasTOTP", true}, {"totpMfa", nullptr}}));
}

TEST_F(AccountSecurityThroughTheLibrary, StartsAnswerTheirSessionKeyAndObjectMethodsOnly) {
  // The node now gives the session only as "sessionId" and mixes other values into the method
  // list. Each start has to offer the session under its own key and keep only the methods that are
  // objects.
  mfa->SetFactorStartForm({.sessionUnderSessionId = true, .mixedVerifyMethods = true});
  const nlohmann::json methods = nlohmann::json::array({{{"type", "primary_email"}, {"email", "m***@example.com"}},
                                                        {{"type", "totp"}}});
  // The key follows the action and not the factor: bind, unbind and rebind each have their own,
  // the same for authenticator and e-mail.
  const std::pair<const char*, const char*> starts[] = {
      {"AuthMfaTotpBindStart", "bindSessionId"},     {"AuthMfaTotpUnbindStart", "unbindSessionId"},
      {"AuthMfaTotpRebindStart", "rebindSessionId"}, {"AuthMfaEmailRebindStart", "rebindSessionId"},
      {"AuthMfaEmailUnbindStart", "unbindSessionId"},
  };
  std::string rebindSession;
  for (const auto& [name, key] : starts) {
    const auto a = Call(name, nlohmann::json::object());
    ASSERT_EQ(a.code(), 0) << name << ": " << a.text;
    const auto d = Data(a);
    ASSERT_TRUE(d[key].is_string()) << name << ": " << a.text;
    // The session is copied, not moved: the node's own key stays beside the new one.
    EXPECT_EQ(d[key], d["sessionId"]) << name;
    EXPECT_EQ(d["verifyMethod"], methods) << name;
    // Compared as a string_view because name is a plain pointer, and == on two pointers would
    // compare addresses.
    if (std::string_view(name) == "AuthMfaTotpRebindStart") rebindSession = d[key];
  }

  // The session found under "sessionId" is the one the confirm carries back; the proof may come as
  // "sessionId" when "verifySessionId" is blank.
  const auto confirm = Call("AuthMfaTotpRebindConfirm", {{"rebindSessionId", rebindSession},
                                                         {"verifyType", "totp"},
                                                         {"verifySessionId", " "},
                                                         {"sessionId", " proof-1 "},
                                                         {"newTotpVerifySessionId", " new-1 "}});
  ASSERT_EQ(confirm.code(), 0) << confirm.text;
  // The proof given as " proof-1 " arrives trimmed under "verifySessionId", and "sessionId" itself
  // is not passed on. The comparison of the whole body would show it.
  EXPECT_EQ(Bodies(devnode::kMfaRebindTotpConfirmRoutePath).back(),
            nlohmann::json({{"rebindSessionId", rebindSession},
                            {"verifyType", "totp"},
                            {"verifySessionId", "proof-1"},
                            {"newTotpVerifySessionId", "new-1"}}));

  // Neither key: the session key is null; a "verifyMethod" that is no list stays as it is.
  mfa->Script(devnode::kMfaUnbindEmailStartRoutePath, {devnode::MfaAnswer::Data({{"verifyMethod", "primary_email"}})});
  const auto bare = Data(Call("AuthMfaEmailUnbindStart", nlohmann::json::object()));
  // The session key is present even when the node gave no session, so a host can tell a missing
  // session by null.
  EXPECT_EQ(bare, nlohmann::json({{"unbindSessionId", nullptr}, {"verifyMethod", "primary_email"}}));
}

// A rebind start must hand over the new authenticator's data in "newBindInfo", whether the node
// writes it flat or nested. The flat form is tested first because the form set later stays in
// force.
TEST_F(AccountSecurityThroughTheLibrary, RebindStartCarriesTheNewAuthenticator) {
  const auto flat = Call("AuthMfaTotpRebindStart", nlohmann::json::object());
  ASSERT_EQ(flat.code(), 0) << flat.text;
  const auto d = Data(flat);
  const std::string session = d["rebindSessionId"];
  // Built from the top-level fields: the rebind session doubles as the bind session, the one
  // "otpauthUrl" fills both URI keys, and the names the node did not give become null.
  EXPECT_EQ(d["newBindInfo"], nlohmann::json({{"bindSessionId", session},
                                              {"secret", d["secret"]},
                                              {"otpauthUri", d["otpauthUrl"]},
                                              {"otpauthUrl", d["otpauthUrl"]},
                                              {"issuer", nullptr},
                                              {"accountName", nullptr}}))
      << flat.text;

  mfa->SetFactorStartForm({.nestedBindInfo = true});
  const auto nested = Call("AuthMfaTotpRebindStart", nlohmann::json::object());
  ASSERT_EQ(nested.code(), 0) << nested.text;
  const auto info = Data(nested)["newBindInfo"];
  ASSERT_TRUE(info.is_object()) << nested.text;
  EXPECT_EQ(info["otpauthUri"], info["otpauthUrl"]);
  // In the nested form too, the bind session equals the rebind session of the answer around it.
  EXPECT_EQ(info["bindSessionId"], Data(nested)["rebindSessionId"]);
  // A nested secret stays nested; it is not copied to the top level, where the flat form has it.
  EXPECT_FALSE(Data(nested).contains("secret"));
  EXPECT_EQ(host->LogText().find(info["secret"].get<std::string>()), std::string::npos);
}

TEST_F(AccountSecurityThroughTheLibrary, ThePasswordCheckPassesTheAnswerOnAuthenticated) {
  // The password is trimmed before it is sent, while "pwdEncrypt" is passed on as given.
  const auto ok = Call("AuthVerifyPwd", {{"password", " Secret-1 "}, {"pwdEncrypt", true}});
  ASSERT_EQ(ok.code(), 0) << ok.text;
  EXPECT_TRUE(Data(ok)["sessionId"].is_string()) << ok.text;
  const auto sent = mfa->Requests(devnode::kVerifyPasswordRoutePath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].Header("Atk").has_value());
  EXPECT_EQ(Body(sent[0]), nlohmann::json({{"password", "Secret-1"}, {"pwdEncrypt", true}}));

  EXPECT_EQ(Call("AuthVerifyPwd", {{"password", "wrong"}}).code(), devnode::kMfaCodeIncorrect);
  EXPECT_EQ(Call("AuthVerifyPwd", {{"password", " \t"}}).code(), 50110);
  // One request from the first check and one from the wrong password make two; the blank one added
  // none.
  EXPECT_EQ(mfa->Requests(devnode::kVerifyPasswordRoutePath).size(), 2u) << "a blank password is not sent";
  // Null data and an empty object both reach the host as an empty object, so it need not handle
  // null. In the account-change flows the same null data is an error, because they need the proof.
  mfa->Script(devnode::kVerifyPasswordRoutePath,
              {devnode::MfaAnswer::Data(nullptr), devnode::MfaAnswer::Data(nlohmann::json::object())});
  EXPECT_EQ(Data(Call("AuthVerifyPwd", {{"password", "x"}})), nlohmann::json::object());
  EXPECT_EQ(Data(Call("AuthVerifyPwd", {{"password", "x"}})), nlohmann::json::object());
  EXPECT_EQ(host->LogText().find("Secret-1"), std::string::npos);
}

// Signs out: ctest runs every test in a process of its own.
TEST_F(AccountSecurityThroughTheLibrary, SignedOutFactorCallsAreRefusedAndThePasswordCheckPostsPublicly) {
  ASSERT_EQ(host->SignOut(), "");
  // Set directly after the sign-out, so the teardown does not sign out a second time even if a
  // later assertion ends the test.
  signedOut = true;
  for (const char* name : {"AuthMfaManageList", "AuthMfaTotpBindStart", "AuthMfaTotpBindConfirm",
                           "AuthMfaTotpUnbindStart", "AuthMfaTotpUnbindConfirm", "AuthMfaTotpRebindStart",
                           "AuthMfaTotpRebindConfirm", "AuthMfaEmailBindStart", "AuthMfaEmailBindConfirm",
                           "AuthMfaEmailConfirm", "AuthMfaEmailRebindStart", "AuthMfaEmailRebindConfirm",
                           "AuthMfaEmailUnbindStart", "AuthMfaEmailUnbindConfirm"}) {
    // The confirmations get ids, so their refusal comes from the missing session and not from an
    // empty parameter.
    const auto a = Call(name, {{"bindSessionId", "b"}, {"sessionId", "s"}});
    EXPECT_EQ(a.code(), 50102) << name << ": " << a.text;
    EXPECT_EQ(a.strCode(), "err_not_logged_in") << name;
  }
  // Has to stand before the password check below, which does reach the node and would be counted
  // here.
  EXPECT_TRUE(mfa->AllRequests().empty()) << "nothing reached the node";

  const auto check = Call("AuthVerifyPwd", {{"password", "Secret-1"}});
  ASSERT_EQ(check.code(), 0) << check.text;
  const auto sent = mfa->Requests(devnode::kVerifyPasswordRoutePath);
  ASSERT_EQ(sent.size(), 1u);
  // The same route carries the token header while signed in. Signed out, the check is still sent,
  // only without it.
  EXPECT_FALSE(sent[0].Header("Atk").has_value()) << "posted publicly";

  // The reset needs an instance, not a session.
  const auto reset = Call("AuthResetPasswordStart", {{"taskId", "reset-out"}, {"email", "a@example.com"}}, "reset-out");
  EXPECT_EQ(reset.code(), 0) << reset.text;
}

}  // namespace
}  // namespace pc::hostsim
