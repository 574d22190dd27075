// One host runs every road that carries a credential through the loaded library against the
// development node: a sign-in with a second factor, a password change, a real-name jump address,
// object upload and download, an avatar and a log archive upload, and error lines shipped to the
// node's log store under a planted temporary credential. Afterwards no log file and no shipped
// record holds any password, code, token, session id, signature or signed address of the run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "signed_in_host.h"
#include "tools/devnode/account_change_routes.h"
#include "tools/devnode/account_routes.h"
#include "tools/devnode/mfa_routes.h"

namespace pc::hostsim {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kScanKeyId = "AKID-scan-3e7b90";
constexpr const char* kScanKeySecret = "AKSECRET-scan-c41d28";
constexpr const char* kScanSecurityToken = "STS-scan-token-9a06f5";
constexpr const char* kScanMarker = "secrets-scan-last-line";

// Node search hands out the planted credential, and every log store accepts it.
void PlantLogCredential(devnode::DevNode& node) {
  for (const auto& store : node.log_stores()) store->AcceptCredential(kScanKeyId, kScanKeySecret, kScanSecurityToken);
  node.discovery().routes().Handle("GET", "/client-log-sts", [&node](const devnode::NodeRequest&) {
    json stores = json::array();
    for (const auto& s : node.log_stores()) {
      stores.push_back({{"name", s->config().name},
                        {"endpoint", s->endpoint()},
                        {"project", s->config().project},
                        {"logstore", s->config().logstore},
                        {"regionId", s->config().region}});
    }
    const auto nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const json data = {{"version", 1},          {"provider", "dev"},
                       {"accessKeyId", kScanKeyId}, {"accessKeySecret", kScanKeySecret},
                       {"securityToken", kScanSecurityToken}, {"expirationAt", nowMs + 3600 * 1000},
                       {"updatedAt", nowMs},      {"logstores", stores}};
    return devnode::NodeResponse::Json(200, json{{"code", 0}, {"message", "ok"}, {"data", data}}.dump());
  });
}

class SecretsScanThroughTheLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    HostOptions o;
    o.onNodeStarted = PlantLogCredential;
    std::string err;
    host_ = SignedInHost::StartOnFixedPort(o, &err);
    ASSERT_EQ(err, "") << "port " << kNodeSearchPort;
    mfa_ = std::make_unique<devnode::MfaRoutes>(host_->node().platform().routes(), host_->node().auth());
    changes_ = std::make_unique<devnode::AccountChangeRoutes>(host_->node().platform().routes(), host_->node().auth());
    self_ = std::make_unique<devnode::AccountRoutes>(host_->node().platform().routes(), host_->node().auth());
  }
  // The node stops before the routes it calls go.
  void TearDown() override { host_.reset(); }

  Envelope Call(const std::string& name, const json& params, std::string_view tId = "") {
    return host_->lib().CallAsync(name, params.dump().c_str(), host_->Ctx(tId).c_str()).only();
  }
  json Data(const Envelope& e) { return json::parse(e.data(), nullptr, false); }
  // Remembers a value the run must never write down.
  void Plant(const std::string& value) {
    ASSERT_FALSE(value.empty());
    secrets_.insert(value);
  }

  std::unique_ptr<SignedInHost> host_;
  std::unique_ptr<devnode::MfaRoutes> mfa_;
  std::unique_ptr<devnode::AccountChangeRoutes> changes_;
  std::unique_ptr<devnode::AccountRoutes> self_;
  std::set<std::string> secrets_;
};

TEST_F(SecretsScanThroughTheLibrary, NoLogFileAndNoShippedRecordHoldsAnySecretOfTheRun) {
  // Sign-in with a second factor: the password, the ticket, the trusted-device confirmation, the
  // e-mail code and the issued token pair.
  devnode::MfaTicketPlan plan;
  plan.ticket = "TICKET-scan-5d21c8";
  plan.email_code = "73910482";
  plan.account = {{"accountId", "acc-scan"}, {"email", "scan@example.com"}};
  mfa_->AddTicket(plan);
  const std::string firstPassword = "Pw-scan-first-b7e3";
  host_->node().auth().ScriptLogin({devnode::LoginAnswer::Mfa({{"loginAction", "MFA_REQUIRED"},
                                                              {"mfaTicket", plan.ticket},
                                                              {"primaryEmail", "scan@example.com"},
                                                              {"availableFactors", {{"trustedDevice", true},
                                                                                    {"primaryEmail", true}}}})});
  const auto login = Call("AuthLoginByPassword",
                          {{"taskId", "scan-task"}, {"email", "scan@example.com"}, {"password", firstPassword}},
                          "scan-task");
  ASSERT_EQ(Data(login)["action"], "MFA_REQUIRED") << login.text;
  const auto request = Call("AuthMfaTrustedDeviceRequest", {{"taskId", "scan-task"}}, "scan-task");
  ASSERT_EQ(request.code(), 0) << request.text;
  ASSERT_EQ(Call("AuthMfaEmailSend", {{"taskId", "scan-task"}, {"mfaType", "primary_email"}}, "scan-task").code(), 0);
  ASSERT_EQ(Call("AuthMfaEmailVerify", {{"taskId", "scan-task"}, {"emailCode", plan.email_code}}, "scan-task").code(), 0);
  const auto confirmed = Call("AuthMfaLoginConfirm", {{"taskId", "scan-task"}}, "scan-task");
  const json action = Data(confirmed);
  ASSERT_EQ(action["action"], "LOGIN_SUCCESS") << confirmed.text;
  ASSERT_TRUE(host_->WaitForEvent("OnConnectionConnected"));
  for (const std::string& v : {firstPassword, plan.ticket, plan.email_code,
                               Data(request)["confirmId"].get<std::string>(),
                               action["actionData"]["accessToken"].get<std::string>(),
                               action["actionData"]["refreshToken"].get<std::string>()}) {
    Plant(v);
  }

  // A password change proven with an e-mail code: the code, the identity proof and the new password.
  self_->SetSelfData({{"accountId", "acc-scan"}, {"email", "scan@example.com"}});
  mfa_->SetManageListPlan({devnode::ManageListForm::Flat, true, false});
  ASSERT_EQ(Call("AccountChangePasswordStart", {{"taskId", "pw-scan"}}).code(), 0);
  ASSERT_EQ(Call("AccountChangePasswordIdentitySendOtp", {{"taskId", "pw-scan"}}).code(), 0);
  const auto proven = Call("AccountChangePasswordIdentityVerifyOtp",
                           {{"taskId", "pw-scan"}, {"code", devnode::AccountChangeRoutes::kIdentityEmailCode}});
  ASSERT_EQ(proven.code(), 0) << proven.text;
  const std::string newPassword = "Pw-scan-new-0f9a";
  const auto changed = Call("AccountChangePasswordConfirm", {{"taskId", "pw-scan"}, {"newPassword", newPassword}});
  ASSERT_EQ(changed.code(), 0) << changed.text;
  const auto changeBody = json::parse(changes_->Requests(devnode::kChangePasswordRoutePath).back().body);
  Plant(newPassword);
  Plant(changeBody["identitySessionId"].get<std::string>());
  Plant(devnode::AccountChangeRoutes::kIdentityEmailCode);

  // The real-name page's address carries its identity proof after "#?".
  const std::string identifyToken = "IDTOKEN-scan-64ab1f";
  const auto jump = Call("GetJumpUrl", {{"urlType", 301}, {"param", {{"identifyToken", identifyToken}}}});
  ASSERT_EQ(jump.code(), 0) << jump.text;
  ASSERT_NE(jump.data().find(identifyToken), std::string::npos) << "the host gets the whole address: " << jump.text;
  Plant(identifyToken);

  // Object upload and download, an avatar and the latest logs: every signed address handed out.
  const auto objectFile = host_->baseDir() / "scan-report.bin";
  std::ofstream(objectFile, std::ios::binary) << std::string(300 * 1024, 'r');
  const auto uploaded = Call("ObjectUploadLocal", {{"path", objectFile.string()}});
  ASSERT_EQ(uploaded.code(), 0) << uploaded.text;
  const auto downloaded = Call("ObjectDownloadLocal", {{"providerId", Data(uploaded)["providerId"]},
                                                       {"objectKey", Data(uploaded)["objectKey"]},
                                                       {"originObjectExt", ".bin"}});
  EXPECT_EQ(downloaded.code(), 0) << downloaded.text;
  const auto avatarFile = host_->baseDir() / "scan-face.png";
  std::ofstream(avatarFile, std::ios::binary) << std::string(4096, 'f');
  const auto avatar = Call("UploadAvatar", {{"path", avatarFile.string()}});
  ASSERT_EQ(avatar.code(), 0) << avatar.text;
  const std::string avatarUrl = Data(avatar)["fileUrl"];
  ASSERT_NE(avatarUrl.find("sig="), std::string::npos) << "the host gets the signed address whole: " << avatarUrl;
  const auto logs = Call("UploadLatestLog", json::object());
  ASSERT_EQ(logs.code(), 0) << logs.text;
  Plant(avatarUrl);
  Plant(Data(logs)["fileUrl"].get<std::string>());
  const auto signatures = host_->node().objects().IssuedSignatures();
  ASSERT_FALSE(signatures.empty());
  for (const auto& sig : signatures) Plant(sig);

  // Error lines quoting credentials and a signed address, shipped with the run's other error lines.
  const std::string quotedSig = "SIG-host-quoted-e20c";
  const std::string quotedAtk = "ATK-host-quoted-71d3";
  const std::string quotedSecret = "SECRET-host-quoted-8b4e";
  for (const json& line :
       {json{{"level", 2}, {"module", "scan"}, {"tId", "t-log"},
             {"msg", "download failed https://cdn.example/o/k?exp=1760000000&sig=" + quotedSig}},
        json{{"level", 2}, {"module", "scan"}, {"tId", "t-log"},
             {"msg", json{{"detail", {{"accessKeySecret", quotedSecret}, {"atk", quotedAtk}}},
                          {"url", "wss://h.example/ws?atk=" + quotedAtk + "&sig=" + quotedSig}}
                         .dump()}},
        json{{"level", 2}, {"module", "scan"}, {"tId", "t-log"}, {"msg", kScanMarker}}}) {
    EXPECT_EQ(host_->lib().CallText("Log", line.dump().c_str(), "t-log"), "");
  }
  for (const std::string& v : {quotedSig, quotedAtk, quotedSecret, std::string(kScanKeyId),
                               std::string(kScanKeySecret), std::string(kScanSecurityToken)}) {
    Plant(v);
  }

  // A safety net for a broken run, not a timing: the batch leaves about two seconds after the line.
  const auto& stores = host_->node().log_stores();
  const auto shipped = [&] {
    for (const auto& store : stores) {
      for (const auto& record : store->AcceptedRecords()) {
        if (record.Get("msg") == kScanMarker) return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(SignedInHost::WaitUntil(shipped, 60s)) << "the marker line was not shipped";

  size_t records = 0;
  for (const auto& store : stores) {
    for (const auto& batch : store->Batches()) {
      EXPECT_EQ(batch.accessKeyId, kScanKeyId) << "the planted credential signed the batch";
      for (const auto& record : batch.records) {
        ++records;
        for (const auto& [key, value] : record.contents) {
          for (const auto& secret : secrets_) {
            EXPECT_EQ(value.find(secret), std::string::npos) << "shipped record field " << key << " holds " << secret;
          }
        }
      }
    }
  }
  const auto files = host_->LogFiles();
  size_t bytes = 0;
  for (const auto& [path, text] : files) {
    bytes += text.size();
    for (const auto& secret : secrets_) EXPECT_EQ(text.find(secret), std::string::npos) << path << " holds " << secret;
  }
  // The roads ran and were logged: the scan read what they wrote.
  EXPECT_NE(host_->LogText().find("api-call UploadAvatar"), std::string::npos);
  EXPECT_NE(host_->LogText().find("api-call GetJumpUrl"), std::string::npos);
  EXPECT_GE(records, 3u);
  std::cout << "scanned " << files.size() << " log files (" << bytes << " bytes) and " << records
            << " shipped records for " << secrets_.size() << " planted values" << std::endl;
}

}  // namespace
}  // namespace pc::hostsim
