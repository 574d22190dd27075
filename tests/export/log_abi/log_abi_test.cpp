// The log files of the real library after host calls: no secret in any of them, and stack texts
// that can be read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "hostsim.h"

namespace pc::hostsim {
namespace {

namespace fs = std::filesystem;

// One configured and started library per process, its base directory removed at the end.
class LogFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base = new fs::path(fs::temp_directory_path() / ("pc-log-abi-" + std::to_string(::getpid())));
    fs::remove_all(*base);
    fs::create_directories(*base);
    lib = new Library();
    const std::string cfg = nlohmann::json{{"baseDir", base->string()}, {"machId", "dev-1"}, {"appEnvType", 3},
                                           {"appVer", "1.0"},           {"machPlat", "macOS"}, {"machLocale", "en_US"},
                                           {"productId", "prd"},        {"netStat", 1},        {"appBuildNum", "1"}}
                                .dump();
    ASSERT_EQ(lib->CallText("InitAppCfg", cfg.c_str(), "t-init"), "");
    auto sdk = nlohmann::json::parse(lib->CallText("InitSdk", R"({"loadType":0})", "t-init"));
    corePtr = new std::string(sdk.value("corePtr", ""));
    ASSERT_FALSE(corePtr->empty());
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(*base, ignored);
    delete base;
    delete corePtr;
    delete lib;
  }

  // Every byte of the files in the log directory; `rotated_only`: only the hourly files, which
  // hold each line once (other files may repeat them).
  static std::string LogText(bool rotated_only) {
    std::string all;
    std::error_code ec;
    for (const auto& f : fs::recursive_directory_iterator(*base / "dev" / "app_shared" / "logs", ec)) {
      if (!f.is_regular_file()) continue;
      if (rotated_only && !f.path().filename().string().starts_with("log-")) continue;
      std::ifstream in(f.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }

  // Waits (with a generous limit) until `count` whole lines holding every needle have been written.
  static void WaitForLines(const std::vector<std::string>& needles, size_t count) {
    for (int i = 0; i < 1000; ++i) {
      std::istringstream lines(LogText(true));
      size_t seen = 0;
      for (std::string line; std::getline(lines, line);) {
        bool all = nlohmann::json::accept(line);
        for (const auto& n : needles) all = all && line.find(n) != std::string::npos;
        if (all) ++seen;
      }
      if (seen >= count) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "not logged " << count << " times: " << needles.front();
  }

  static fs::path* base;
  static Library* lib;
  static std::string* corePtr;
};
fs::path* LogFiles::base = nullptr;
Library* LogFiles::lib = nullptr;
std::string* LogFiles::corePtr = nullptr;

TEST_F(LogFiles, NoPasswordOfASignInReachesAnyFile) {
  const std::string deep = std::string(300, '[') + R"({"password":"Pw-deep-1"})" + std::string(300, ']');
  const struct {
    std::string params, password;
  } cases[] = {
      {"{\"email\":\"a@x.com\",\"password\":\"Pw-utf8-1\",\"nick\":\"\xff\"}", "Pw-utf8-1"},
      {deep, "Pw-deep-1"},
      {"email=a@x.com&password=Pw form+1 x&type=1", "Pw form+1 x"},
      {R"(sign-in body {"password":"Pw-text-1", "email":)", "Pw-text-1"},
      {R"({"EMAIL":"a@x.com", "PassWord" : "Pw-case-1"})", "Pw-case-1"},
  };
  for (const auto& c : cases) {
    lib->CallAsync("AuthLoginByPassword", c.params.c_str(), Context(*corePtr, "t-signin").c_str());
    // Refused before it reaches the core: logged with the parameters too.
    lib->CallAsync("AuthLoginByPassword", c.params.c_str(), Context("0x1", "t-stale").c_str());
  }
  const size_t calls = std::size(cases);
  WaitForLines({"api-call AuthLoginByPassword resp err", R"("tid":"t-signin")"}, calls);
  WaitForLines({"api-call AuthLoginByPassword resolve err", R"("tid":"t-stale")"}, calls);
  const std::string all = LogText(false);
  EXPECT_NE(all.find("api-call AuthLoginByPassword req params="), std::string::npos);
  for (const auto& c : cases) {
    EXPECT_EQ(all.find(c.password), std::string::npos) << c.password;
    EXPECT_EQ(all.find("Pw-"), std::string::npos);
  }
}

TEST_F(LogFiles, TheHostsOwnLinesAreMaskedLikeEveryOtherLine) {
  const struct {
    std::string msg, secret;
  } cases[] = {
      {"user typed password=Pw-host-1 in the form", "Pw-host-1"},
      {R"(retrying with {"email":"a@x.com","password":"Pw-host-2"})", "Pw-host-2"},
      {R"({"token":"Tk-host-3","step":2})", "Tk-host-3"},
  };
  for (const auto& c : cases) {
    const std::string params = nlohmann::json{{"level", 4}, {"module", "ui-mask"}, {"msg", c.msg}}.dump();
    EXPECT_EQ(lib->CallText("Log", params.c_str(), "t-host-log"), "");
  }
  // A line without a sensitive key is written as it came.
  const std::string plain = R"(opened chat {"convId":"c-1"} at 12:00)";
  EXPECT_EQ(lib->CallText("Log", nlohmann::json{{"level", 4}, {"module", "ui-mask"}, {"msg", plain}}.dump().c_str(),
                          "t-host-log"),
            "");
  WaitForLines({"ui-mask"}, std::size(cases) + 1);
  const std::string all = LogText(false);
  for (const auto& c : cases) EXPECT_EQ(all.find(c.secret), std::string::npos) << c.secret;
  EXPECT_NE(all.find("user typed password=***"), std::string::npos) << all;
  EXPECT_NE(all.find(nlohmann::json(plain).dump()), std::string::npos) << all;
}

TEST_F(LogFiles, AStackTextNamesLibraryFunctionsByOffsetUpToTheExport) {
  // An avatar request without a reference is refused on the calling thread, so the walk reaches
  // the export.
  lib->CallAsync("GetAvatar", R"({"spaceId":"main"})", Context(*corePtr, "t-stack").c_str());
  WaitForLines({"api-call GetAvatar resp err", R"("tid":"t-stack")"}, 1);
  const std::string all = LogText(true);
  std::string stack;
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(R"("tid":"t-stack")") == std::string::npos) continue;
    auto msg = nlohmann::json::parse(line, nullptr, false).value("msg", std::string());
    if (auto at = msg.find(" -> "); at != std::string::npos) stack = msg.substr(at);
  }
  ASSERT_FALSE(stack.empty()) << all;
  // The failing operation is named, and the walk ends at the export the host called.
  EXPECT_NE(stack.find(" -> pc::api_impl::avatar_cache::GetAvatar() libParlovaCore.so:0x"), std::string::npos)
      << stack;
  EXPECT_TRUE(std::regex_search(stack, std::regex(R"( -> GetAvatar\(\) libParlovaCore\.so:0x[0-9a-f]+$)")))
      << stack;
  // Every frame is of the library, by offset: nothing else is left once the groups are taken out.
  const std::regex group(R"( -> (?:(?:(?! -> ).)*?\(\) )?libParlovaCore\.so:0x[0-9a-f]+)");
  EXPECT_EQ(std::regex_replace(stack, group, ""), "") << stack;
}

}  // namespace
}  // namespace pc::hostsim
