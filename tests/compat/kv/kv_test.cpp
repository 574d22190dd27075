/*
 * Checks how scoped keys are folded into one shared store and how reads, writes and deletes behave
 * on it. WrapKey joins scope, environment name and key, so the environment source in force at the
 * call decides which entry is reached. Both that source and the open store are process-wide. The
 * fixture therefore opens a store in a fresh directory for each test and closes it afterwards,
 * while the plain tests run without one.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "compat/kv/kv.h"
#include "pkg/kvstore/store.h"

namespace pc::kv {
namespace {

namespace fs = std::filesystem;

class KvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pc-kv-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array, not
    // a literal.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    SetEnv(2);
    ASSERT_EQ(kvstore::GenSharedKvStore((root_ / "_kvst_").string()), nullptr);
  }
  void TearDown() override {
    // The store is closed before its directory is removed, and the environment source is cleared
    // so that the next test does not inherit it.
    kvstore::CloseCurrent();
    SetEnvTypeSource(nullptr);
    fs::remove_all(root_);
  }
  static void SetEnv(int32_t type) {
    // Captured by value because the source is called long after this function has returned.
    SetEnvTypeSource([type] { return type; });
  }
  fs::path root_;
};

TEST(KvKeyTest, WrapKeyFoldsTrimmedScopeEnvironmentAndVerbatimKey) {
  struct Case {
    int32_t env;
    const char* scope;
    const char* key;
    const char* want;
  };
  // Only the scope is trimmed: " system_cfg\t" and " k " in environment 2 give "system_cfg" +
  // "_prod_" + " k ". Types other than 1 and 3, such as 0 and 7, read as prod.
  const Case cases[] = {
      {2, "app_ver", "prompt", "app_ver_prod_prompt"},
      {2, "", "logined_list", "_prod_logined_list"},
      {2, "   ", "logined_list", "_prod_logined_list"},
      {2, " system_cfg\t", " k ", "system_cfg_prod_ k "},
      {1, "s", "k", "s_pre_k"},
      {3, "s", "k", "s_dev_k"},
      {0, "s", "k", "s_prod_k"},
      {7, "s", "k", "s_prod_k"},
  };
  for (const auto& c : cases) {
    SetEnvTypeSource([env = c.env] { return env; });
    EXPECT_EQ(WrapKey(c.scope, c.key), c.want) << c.env << " '" << c.scope << "' '" << c.key << "'";
  }
  SetEnvTypeSource(nullptr);
  EXPECT_EQ(CurrentEnvType(), 3) << "before the environment is set the type reads as 3";
  EXPECT_EQ(WrapKey("", "x"), "_dev_x");
}

TEST(KvNotReadyTest, EveryOperationFailsBeforeTheStoreIsOpen) {
  kvstore::CloseCurrent();
  auto expectNotReady = [](const errs::Error& err) {
    ASSERT_NE(err, nullptr);
    // The operations wrap the store's error, so one Unwrap is needed to reach its text.
    EXPECT_EQ(errs::Text(errs::Unwrap(err)), "kvstore not ready");
  };
  expectNotReady(GetBytes("", "k").error());
  expectNotReady(PutBytes("", "k", "v"));
  expectNotReady(Delete("", "k"));
  nlohmann::json target;
  expectNotReady(GetJSON("", "k", target));
  expectNotReady(PutJSON("", "k", nlohmann::json{{"a", 1}}));
}

TEST_F(KvTest, EnvironmentsNeverMeet) {
  SetEnv(3);
  ASSERT_EQ(PutBytes("scope", "key", "dev-value"), nullptr);
  SetEnv(1);
  auto got = GetBytes("scope", "key");
  ASSERT_FALSE(got);
  EXPECT_TRUE(IsNotFound(got.error()));
  SetEnv(3);
  EXPECT_EQ(GetBytes("scope", "key").value_or(""), "dev-value");
  // Reads the store directly under the folded key, which pins the stored key format as well as the
  // round trip.
  EXPECT_EQ(kvstore::Current()->Get("scope_dev_key").value_or(""), "dev-value");
}

TEST_F(KvTest, EmptyValueReadsAsNotFoundAbsentValueDeletesDeleteIsIdempotent) {
  ASSERT_EQ(PutBytes("", "k", ""), nullptr);
  EXPECT_TRUE(IsNotFound(GetBytes("", "k").error()));
  ASSERT_EQ(PutBytes("", "k", "v"), nullptr);
  ASSERT_EQ(PutBytes("", "k", std::nullopt), nullptr);
  EXPECT_TRUE(IsNotFound(GetBytes("", "k").error()));
  // The key is already gone here, and deleting it again still succeeds.
  EXPECT_EQ(Delete("", "k"), nullptr);
}

TEST_F(KvTest, JsonRoundTripLeavesTargetAloneOnReadErrorAndReportsDecodeErrors) {
  ASSERT_EQ(PutJSON("app_ver", "prompt", nlohmann::ordered_json{{"b", 1}, {"a", "x"}}), nullptr);
  // ordered_json keeps "b" before "a", so this shows that PutJSON writes members in the order
  // given rather than sorted.
  EXPECT_EQ(GetBytes("app_ver", "prompt").value_or(""), R"({"b":1,"a":"x"})");

  nlohmann::json target = {{"keep", true}};
  EXPECT_NE(GetJSON("app_ver", "missing", target), nullptr);
  EXPECT_EQ(target, (nlohmann::json{{"keep", true}}));

  ASSERT_EQ(GetJSON("app_ver", "prompt", target), nullptr);
  EXPECT_EQ(target["a"], "x");

  // PutBytes does not check for JSON, which lets the test store a value that only GetJSON rejects.
  ASSERT_EQ(PutBytes("app_ver", "bad", "{not json"), nullptr);
  EXPECT_NE(GetJSON("app_ver", "bad", target), nullptr);

  // Invalid UTF-8 is no reason to refuse a write: it is stored as U+FFFD.
  ASSERT_EQ(PutJSON("app_ver", "enc", nlohmann::json(std::string("a\xff\xfe"))), nullptr);
  nlohmann::json text;
  ASSERT_EQ(GetJSON("app_ver", "enc", text), nullptr);
  // Each of the two invalid bytes becomes its own replacement character.
  EXPECT_EQ(text, "a\uFFFD\uFFFD");
}

}  // namespace
}  // namespace pc::kv
