/*
 * Checks that tokens and passwords saved through the session functions do not appear in clear in
 * the store's files, and that they can be read back after another process wrote them. For the
 * restart case this test binary starts itself as a child, filtered to one helper test, and passes
 * the base folder in an environment variable. The parent waits for the child to end and then opens
 * the same folder.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "compat/session/logined_list.h"
#include "compat/session/node_records.h"
#include "compat/session/recent_logins.h"
#include "compat/session/slot_tokens.h"
#include "session_fixture.h"

extern char** environ;

namespace pc::session {
namespace {

using testing::SessionTest;

// Doubles as a switch: without this variable the helper test skips itself in an ordinary run.
constexpr const char* kChildBaseVar = "PC_SESSION_TEST_CHILD_BASE";
constexpr const char* kAccess = "ACCESS-0123456789-token";
constexpr const char* kRefresh = "REFRESH-9876543210-token";
constexpr const char* kPassword = "Pa55-word-in-clear";

void WriteSecrets() {
  ASSERT_EQ(SaveSlotTokens("node-1", "acct-1", kAccess, kRefresh), nullptr);
  ASSERT_EQ(PutLatestLoginInfo({"node-1", "a@x.com", kPassword, 1, false}), nullptr);
  LoginedAccountEntry e{"node-1", "acct-1", true, PersistedAccount{}};
  e.Account->Email = "a@x.com";
  ASSERT_EQ(UpsertLoginedEntry(e, true), nullptr);
  // The node deliberately carries a prefill with the password, so a SaveNode that failed to strip
  // it would be caught in the dump.
  Json node = {{"nodeId", "node-1"}, {"recentLoginedAccounts", AttachRecentLoginedAccounts(Json{{"nodeId", "node-1"}})["recentLoginedAccounts"]}};
  ASSERT_EQ(SaveNode(node), nullptr);
}

// Every byte of every file under the store's folder.
std::string RawDump(const std::filesystem::path& folder) {
  std::string all;
  for (const auto& f : std::filesystem::recursive_directory_iterator(folder)) {
    if (!f.is_regular_file()) continue;
    std::ifstream in(f.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

// Runs only inside the child process started by SecretsSurviveARestart.
TEST(SessionChildProcess, WriteSecrets) {
  const char* base = std::getenv(kChildBaseVar);
  if (!base) GTEST_SKIP() << "helper of SecretsSurviveARestart";
  testing::OpenEnvironment(base);
  WriteSecrets();
  testing::CloseEnvironment();
}

TEST_F(SessionTest, SecretsAreNotInTheClearOnDisk) {
  WriteSecrets();
  testing::CloseEnvironment();  // flushes nothing special: LevelDB keeps values in its log file
  const std::string dump = RawDump(KvFolder());
  // Proves that the dump covers stored data; an empty dump would pass the search for secrets as
  // well.
  ASSERT_NE(dump.find("logined_list"), std::string::npos) << "the dump sees stored keys";
  for (const char* secret : {kAccess, kRefresh, kPassword}) {
    EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
  }
  // Leaves the environment open, as the test found it.
  testing::OpenEnvironment(base_);
}

TEST_F(SessionTest, SecretsSurviveARestart) {
  // LevelDB allows one process at a time to hold a folder, so the parent lets go before the child
  // opens it.
  testing::CloseEnvironment();
  const std::string envVar = std::string(kChildBaseVar) + "=" + base_.string();
  // Holds pointers into environ and envVar, not copies, so both must stay alive until posix_spawn
  // has run. The closing null marks the end of the array.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(envVar.c_str()));
  env.push_back(nullptr);
  std::string filter = "--gtest_filter=SessionChildProcess.WriteSecrets";
  // posix_spawn takes pointers to non-const characters, hence a local array in place of a literal.
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A skipped helper exits with 0 too, so this rules out a crash or a failed check, and the loads
  // below prove that the data was written.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  testing::OpenEnvironment(base_);
  auto tokens = LoadSlotTokens("node-1", "acct-1");
  ASSERT_TRUE(tokens) << errs::Text(tokens.error());
  EXPECT_EQ(tokens->AccessToken, kAccess);
  EXPECT_EQ(tokens->RefreshToken, kRefresh);
  auto prefills = ListRecentLoginedAccounts("node-1");
  ASSERT_EQ(prefills.size(), 1u);
  EXPECT_EQ(prefills[0].password, kPassword);
  EXPECT_TRUE(prefills[0].loggedIn);
  auto list = LoadLoginedList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // Holds only if both tokens of the slot can be read back.
  EXPECT_TRUE((*list)[0].IsValid());
}

}  // namespace
}  // namespace pc::session
