/*
 * Tests the cached settings stored under system_cfg: role marks, an account's role permissions and
 * a node's global config. Role marks are first parsed without a store; the other tests use a store
 * in a fresh directory. Raw reads and writes with literal keys pin the key layout that the save
 * and load calls share. The last test closes the store early to see how the calls answer without
 * one.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "compat/kv/kv.h"
#include "compat/systemcfg/systemcfg.h"
#include "pkg/kvstore/store.h"

namespace pc::systemcfg {
namespace {

namespace fs = std::filesystem;

class SystemCfgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pc-syscfg-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    kv::SetEnvTypeSource([] { return 2; });
    ASSERT_EQ(kvstore::GenSharedKvStore(root_.string()), nullptr);
  }
  void TearDown() override {
    // Closing comes before the directory is removed. It must also work with no store open, since
    // one test has closed it already.
    kvstore::CloseCurrent();
    kv::SetEnvTypeSource(nullptr);
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST(RoleMarkParseTest, AcceptsWrappedOrBareListsOnly) {
  struct Case {
    const char* json;
    size_t marks;
  };
  // Key names match in any case and accountIdList may be missing. Any other shape, including
  // broken JSON, gives an empty list and no error.
  const Case cases[] = {
      {R"({"list":[{"roleId":"r1","accountIdList":["a","b"]},{"roleId":"r2"}]})", 2},
      {R"({"LIST":[{"ROLEID":"r1"}]})", 1},
      {R"([{"roleId":"r1","accountIdList":["a"]}])", 1},
      {R"({"other":[{"roleId":"r1"}]})", 0},
      {R"({"list":null})", 0},
      {R"({"list":[1]})", 0},
      {R"("text")", 0},
      {"", 0},
      {"{broken", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRoleMarkList(c.json).size(), c.marks) << c.json;
  auto marks = ParseRoleMarkList(R"({"list":[{"roleId":"r1","accountIdList":["a","b"]}]})");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].RoleId, "r1");
  EXPECT_EQ(marks[0].AccountIdList, (std::vector<std::string>{"a", "b"}));
}

TEST_F(SystemCfgTest, RoleMarksAreCachedPerNodeAndSpaceWithMainForABlankSpace) {
  ASSERT_EQ(SaveRoleMarkListCache(" n1 ", "", R"({"list":[{"roleId":"r","accountIdList":[" acct-1 "]}]})"), nullptr);
  EXPECT_TRUE(kv::GetBytes("system_cfg", "role_mark_list_n1_main"));
  // The blank space name was saved as main, so a blank name and main find the same mark. Account
  // ids are trimmed on both sides.
  EXPECT_TRUE(HasRoleMark("n1", "  ", "acct-1"));
  EXPECT_TRUE(HasRoleMark("n1", "main", " acct-1"));
  EXPECT_FALSE(HasRoleMark("n1", "main", "acct-2"));
  EXPECT_FALSE(HasRoleMark("n1", "main", " "));
  EXPECT_FALSE(HasRoleMark("n1", "space-2", "acct-1"));

  // Saving an empty text succeeds but stores nothing, so the load reports not found.
  EXPECT_EQ(SaveRoleMarkListCache("n1", "space-2", ""), nullptr);
  EXPECT_TRUE(kv::IsNotFound(LoadRoleMarkListCache("n1", "space-2").error()));
}

TEST_F(SystemCfgTest, RolePermissionsAndGlobalConfig) {
  EXPECT_EQ(LocalKey(" a ", "b\t"), "a_b");
  ASSERT_EQ(SaveAccountRolePermissionsCache(" n1", "a1 ", R"({"perm":1})"), nullptr);
  // The raw value equals the saved text, so it is kept as it came.
  EXPECT_EQ(kv::GetBytes("system_cfg", "n1_a1_role_permissions").value_or(""), R"({"perm":1})");
  EXPECT_EQ(LoadAccountRolePermissionsCache("n1", "a1").value_or(""), R"({"perm":1})");
  EXPECT_EQ(SaveAccountRolePermissionsCache("n1", "a2", ""), nullptr);
  EXPECT_TRUE(kv::IsNotFound(LoadAccountRolePermissionsCache("n1", "a2").error()));

  EXPECT_TRUE(kv::IsNotFound(LoadGlobalConfig("n1").error()));
  ASSERT_EQ(kv::PutBytes("system_cfg", "global_config_n1",
                         R"({"allowSelfRegister":true,"allowOAuthRegister":true,"updateTime":42,"extra":1})"),
            nullptr);
  auto cfg = LoadGlobalConfig(" n1 ");
  ASSERT_TRUE(cfg);
  EXPECT_TRUE(cfg->AllowSelfRegister);
  // This key is missing from the stored JSON and reads as false; the unknown key extra is ignored.
  EXPECT_FALSE(cfg->RegisterWhitelistOnly);
  EXPECT_TRUE(cfg->AllowOAuthRegister);
  EXPECT_EQ(cfg->UpdateTime, 42);

  kvstore::CloseCurrent();
  // The load error wraps its cause, so one unwrapping reaches the store's message.
  EXPECT_EQ(errs::Text(errs::Unwrap(LoadGlobalConfig("n1").error())), "kvstore not ready");
  // A role check has no way to report an error, so it answers false when there is no store.
  EXPECT_FALSE(HasRoleMark("n1", "", "acct-1"));
}

}  // namespace
}  // namespace pc::systemcfg
