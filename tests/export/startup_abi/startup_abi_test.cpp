// Start-up through the exports, each scenario in a fresh process: the parent test spawns this
// binary again with the scenario's filter and a base directory, and checks that it passed.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "hostsim.h"

extern char** environ;

namespace pc::hostsim {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBaseEnv = "PC_STARTUP_CHILD_BASE";
constexpr const char* kParamError = R"({"code":0,"strCode":"parameter error","message":"parameter error","data":""})";

std::string ChildBase() {
  const char* b = std::getenv(kBaseEnv);
  return b ? b : "";
}

// Runs Scenario.<name> in a child process with `base`; true when it ran and passed.
bool RunScenario(const std::string& name, const fs::path& base) {
  std::string filter = "--gtest_filter=Scenario." + name;
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  envs.push_back(std::string(kBaseEnv) + "=" + base.string());
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(base / ("passed-" + name));
}

// A base directory for one parent test, removed when it ends.
struct ScopedBase {
  explicit ScopedBase(const std::string& tag);
  ~ScopedBase() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

void MarkPassed(const std::string& name) {
  if (!::testing::Test::HasFailure()) std::ofstream(fs::path(ChildBase()) / ("passed-" + name)) << "ok";
}

ScopedBase::ScopedBase(const std::string& tag)
    : path(fs::temp_directory_path() / ("pc-startup-abi-" + tag + "-" + std::to_string(::getpid()))) {
  fs::remove_all(path);
  fs::create_directories(path);
}

std::string Cfg(const std::string& base, const std::string& machId = "dev-1", const std::string& locale = "en_US") {
  return nlohmann::json{{"baseDir", base},   {"machId", machId},  {"appEnvType", 3},   {"appVer", "1.2.3"},
                        {"machPlat", "macOS"}, {"machLocale", locale}, {"productId", "prd"}, {"netStat", 1},
                        {"appBuildNum", "518"}}
      .dump();
}

// All log lines written so far under the app-shared logs folder.
std::string LogText(const fs::path& base) {
  std::string all;
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(base / "dev" / "app_shared" / "logs", ec)) {
    if (!f.path().filename().string().starts_with("log-")) continue;
    std::ifstream in(f.path());
    std::stringstream s;
    s << in.rdbuf();
    all += s.str();
  }
  return all;
}

// The first log line holding every needle, waiting for the log's writer to catch up.
std::string WaitForLine(const fs::path& base, const std::vector<std::string>& needles) {
  for (int i = 0; i < 500; ++i) {
    std::istringstream lines(LogText(base));
    for (std::string line; std::getline(lines, line);) {
      bool all = true;
      for (const auto& n : needles) all = all && line.find(n) != std::string::npos;
      if (all) return line;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

// ---- scenarios (run only inside a child) ----

class Scenario : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ChildBase().empty()) GTEST_SKIP() << "runs in a child process";
    lib = std::make_unique<Library>();
  }
  std::unique_ptr<Library> lib;
};

TEST_F(Scenario, FreshStartUp) {
  const std::string base = ChildBase();
  EXPECT_EQ(lib->CallText("InitSdk", R"({"loadType":0})", "t"),
            R"({"ok":false,"corePtr":"","multiOpenBlocked":false,"message":"init_failed"})");
  EXPECT_EQ(lib->CallText("GetLanguageType", "", "t"), R"("")");
  EXPECT_EQ(lib->CallText("GetSysNtfOpen", "", "t"), R"("")");
  EXPECT_EQ(lib->CallText("GetLanguagePackageSync", "", "t"), R"({"data":{},"language":""})");

  EXPECT_EQ(lib->CallText("InitAppCfg", "{not json", "t"), "init_app_cfg_param_error");
  EXPECT_EQ(lib->CallText("InitAppCfg", Cfg(base, "").c_str(), "t"), "machId empty");
  EXPECT_FALSE(fs::exists(fs::path(base) / "dev"));
  EXPECT_EQ(lib->CallText("InitSdk", R"({"loadType":0})", "t"),
            R"({"ok":false,"corePtr":"","multiOpenBlocked":false,"message":"init_failed"})");  // still uninitialised

  ASSERT_EQ(lib->CallText("InitAppCfg", Cfg(base).c_str(), "t-init"), "");
  EXPECT_TRUE(fs::is_directory(fs::path(base) / "dev" / "app_shared" / "_kvst_" / "kvst"));
  EXPECT_TRUE(fs::is_directory(fs::path(base) / "dev" / "app_shared" / "logs"));
  EXPECT_EQ(lib->CallText("InitAppCfg", Cfg(base).c_str(), "t-again"), "");  // keeps its store

  auto sdk = lib->CallText("InitSdk", R"({"loadType":0})", "t");
  EXPECT_TRUE(std::regex_match(sdk, std::regex(R"(\{"ok":true,"corePtr":"0x[0-9a-f]+","multiOpenBlocked":false\})")))
      << sdk;

  auto line = WaitForLine(fs::path(base), {"InitAppCfg ok baseDir=" + base, "\"did\":\"dev-1\"", "\"apv\":\"1.2.3\"",
                                           "\"pdi\":\"prd\"", "\"sdk\":\"7ea76ceT202611272009-518\"", "\"nst\":\"1\""});
  EXPECT_NE(line, "");
  EXPECT_NE(line.find("coreVersion=7ea76ceT202611272009 "), std::string::npos) << line;

  EXPECT_EQ(lib->CallText("Log", R"({"level":2,"module":"","msg":"host says %d","tId":"host-1"})", "t"), "");
  auto hostLine = WaitForLine(fs::path(base), {"host says %d"});
  EXPECT_NE(hostLine.find("\"lvl\":\"error\""), std::string::npos) << hostLine;
  EXPECT_NE(hostLine.find("\"mod\":\"app\""), std::string::npos) << hostLine;
  EXPECT_NE(hostLine.find("\"tid\":\"host-1\""), std::string::npos) << hostLine;
  MarkPassed("FreshStartUp");
}

TEST_F(Scenario, SetterAnswers) {
  ASSERT_EQ(lib->CallText("InitAppCfg", Cfg(ChildBase()).c_str(), "t"), "");
  struct Case {
    const char* fn;
    const char* params;
    std::string answer;
  } cases[] = {
      {"SetLanguageType", "", kParamError},
      {"SetLanguageType", "   ", kParamError},
      {"SetLanguageType", "zh_CN", kParamError},
      {"SetLanguageType", R"({"language":""})",
       R"({"code":0,"strCode":"parameter error","message":"language empty","data":""})"},
      {"SetLanguageType", R"({"language":"  "})", R"({"code":0,"strCode":"","message":"language empty","data":""})"},
      {"SetSysNtfOpen", "", kParamError},
      {"SetSysNtfOpen", "   ", kParamError},
      {"SetSysNtfOpen", "on", kParamError},
      {"SetSysNtfOpen", R"({"value":"maybe"})",
       R"({"code":0,"strCode":"","message":"sys_ntf_open must be on or off","data":""})"},
      {"SetSysNtfOpen", R"({"open":false,"value":"on"})", ""},
      {"SetAppLifeCycleSync", "", kParamError},
      {"SetAppLifeCycleSync", "  ", kParamError},
      {"SetAppLifeCycleSync", "fg", kParamError},
      {"SetAppLifeCycleSync", R"({"lfc":"2"})", kParamError},
      {"SetAppLifeCycleSync", "2", ""},
      {"SetAppLifeCycleSync", R"({"lfc":1})", ""},
      {"SetAppNetStatusSync", "", kParamError},
      {"SetAppNetStatusSync", " ", kParamError},
      {"SetAppNetStatusSync", "wifi", kParamError},
      {"SetAppNetStatusSync", R"({"status":true})", kParamError},
      {"SetAppNetStatusSync", R"({"status":2})", ""},
      {"RecordEvent", R"({"num":3,"eventKey":"k"})", "parameter error"},
      {"RecordClickEvent", R"({"num":"3"})", "parameter error"},
      {"RecordExtEvent", R"({"eventKey":"k","ext":"e"})", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lib->CallText(c.fn, c.params, "t"), c.answer) << c.fn << " " << c.params;
  }
  EXPECT_EQ(lib->CallText("GetSysNtfOpen", "", "t"), R"("off")");
  EXPECT_EQ(lib->CallText("GetLanguageType", "", "t"), R"("")");
  MarkPassed("SetterAnswers");
}

TEST_F(Scenario, StoreLanguage) {
  ASSERT_EQ(lib->CallText("InitAppCfg", Cfg(ChildBase()).c_str(), "t"), "");
  EXPECT_EQ(lib->CallText("SetLanguageType", R"({"language":" zh_CN "})", "t"), "");
  EXPECT_EQ(lib->CallText("GetLanguageType", "", "t"), R"("zh_CN")");
  MarkPassed("StoreLanguage");
}

TEST_F(Scenario, StoredLanguageIsCurrent) {
  ASSERT_EQ(lib->CallText("InitAppCfg", Cfg(ChildBase(), "dev-1", "en_US").c_str(), "t"), "");
  EXPECT_EQ(lib->CallText("GetLanguageType", "", "t"), R"("zh_CN")");
  auto pkg = nlohmann::json::parse(lib->CallText("GetLanguagePackageSync", "", "t"));
  EXPECT_EQ(pkg["language"], "zh-CN");
  EXPECT_FALSE(pkg["data"].empty());
  MarkPassed("StoredLanguageIsCurrent");
}

TEST_F(Scenario, StoreFailureThenRepeat) {
  const fs::path base = ChildBase();
  fs::create_directories(base / "dev" / "app_shared" / "_kvst_");
  std::ofstream(base / "dev" / "app_shared" / "_kvst_" / "kvst") << "in the way";
  auto answer = lib->CallText("InitAppCfg", Cfg(base.string()).c_str(), "t");
  EXPECT_TRUE(answer.starts_with("open kvstore")) << answer;
  fs::remove(base / "dev" / "app_shared" / "_kvst_" / "kvst");
  EXPECT_EQ(lib->CallText("InitAppCfg", Cfg(base.string()).c_str(), "t"), "");
  EXPECT_EQ(lib->CallText("SetSysNtfOpen", R"({"open":true})", "t"), "");
  MarkPassed("StoreFailureThenRepeat");
}

// ---- the parent side ----

TEST(StartUp, FromAFreshProcess) { EXPECT_TRUE(RunScenario("FreshStartUp", ScopedBase("fresh").path)); }

TEST(StartUp, SetterAnswersForBadAndGoodValues) { EXPECT_TRUE(RunScenario("SetterAnswers", ScopedBase("setters").path)); }

TEST(StartUp, StoredLanguageIsCurrentInTheNextProcess) {
  ScopedBase base("language");
  ASSERT_TRUE(RunScenario("StoreLanguage", base.path));
  EXPECT_TRUE(RunScenario("StoredLanguageIsCurrent", base.path));
}

TEST(StartUp, StoreOpenFailureIsReturnedAndARepeatCompletes) {
  EXPECT_TRUE(RunScenario("StoreFailureThenRepeat", ScopedBase("storefail").path));
}

}  // namespace
}  // namespace pc::hostsim
