// The watermark rules on a real account database held by a signed-in engine session.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine_fake.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/runtime/sync_watermark.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/db/database.h"

namespace pc::api_impl::engine_runtime {
namespace {

// A scripted session whose account database is real.
class StoreUserContext : public pc::testing::ScriptedUserContext {
 public:
  // Returns whatever the fixture has put into db, which is null until SetUp assigns it.
  std::shared_ptr<db_interface::DataBase> DB() const override { return db; }
  // Kept as the concrete type so that tests can read and write rows and close the database
  // directly, next to the interface that DB() hands to the engine.
  std::shared_ptr<db::DataBase> db;
};

class WatermarkTest : public pc::testing::CoreEnvTest {
 protected:
  // The base class runs first because the database is created under its base_ directory. The
  // database is then placed in the session before the login, so the signed-in session has a store
  // from the start.
  void SetUp() override {
    CoreEnvTest::SetUp();
    auto [d, err] = db::NewDataBase(nullptr, "acc1", (base_ / "db").string(), 3);
    ASSERT_EQ(err, nullptr);
    session_->db = d;
    inst_ = std::make_shared<core::CoreInstance>(session_, "0000000a");
    ASSERT_EQ(session_->Login(ccontext::Context::Background(), "acc1", "t"), nullptr);
  }
  void TearDown() override {
    // TearDown also runs when an assertion stopped SetUp early, so db may still be null. The
    // database is closed before the base class takes down its environment.
    if (session_->db) session_->db->Close(nullptr);
    CoreEnvTest::TearDown();
  }
  // Reads the row past the watermark functions, so tests see the saved text itself. A failed read,
  // a missing row and an empty value all come back as "".
  std::string stored() {
    auto v = session_->db->GetKvStoreValue(nullptr, "sync_water_mark_key");
    return v && *v ? **v : std::string();
  }
  // Plants any text, including text the watermark functions would not write themselves.
  void storeRaw(const std::string& text) {
    ASSERT_EQ(session_->db->SetKvStoreValue(nullptr, "sync_water_mark_key", text), nullptr);
  }

  std::shared_ptr<StoreUserContext> session_ = std::make_shared<StoreUserContext>();
  core::CoreInstancePtr inst_;
};

TEST_F(WatermarkTest, NoRowReadsAsNothingAndTheFirstSaveCreatesIt) {
  EXPECT_FALSE(loadSelfSpaceVerMap(*inst_).found);
  EXPECT_EQ(loadSpaceConvFolderVer(*inst_, "s1"), 0);
  EXPECT_EQ(loadPvdCfgVer(*inst_), 0);
  EXPECT_FALSE(engine_runtime::loadSelfAccountVer(*inst_, "acc1").found);
  // The four loads above must not create the row as a side effect.
  EXPECT_EQ(stored(), "");
  savePvdCfgVer(*inst_, 9);
  EXPECT_NE(stored(), "");
  // With no spaces saved yet, the list is written as an empty array, not left out or written as
  // null.
  EXPECT_NE(stored().find(R"("spaces":[])"), std::string::npos) << stored();
  EXPECT_EQ(loadPvdCfgVer(*inst_), 9);
  savePvdCfgVer(*inst_, 3);
  EXPECT_EQ(loadPvdCfgVer(*inst_), 3) << "the provider version follows the server, also downwards";
}

// The version moves only upwards: after 7, the values 5, 0 and -3 change nothing. The session
// belongs to acc1, so saves for "other" or a blank account are dropped. Account names are trimmed,
// which is why " acc1 " still reads 7.
TEST_F(WatermarkTest, OwnAccountVersionOnlyRisesAndOnlyForItsAccount) {
  engine_runtime::saveSelfAccountVer(*inst_, "acc1", 7);
  engine_runtime::saveSelfAccountVer(*inst_, "acc1", 5);
  EXPECT_EQ(engine_runtime::loadSelfAccountVer(*inst_, "acc1").version, 7);
  engine_runtime::saveSelfAccountVer(*inst_, "acc1", 0);
  engine_runtime::saveSelfAccountVer(*inst_, "acc1", -3);
  EXPECT_EQ(engine_runtime::loadSelfAccountVer(*inst_, "acc1").version, 7);
  engine_runtime::saveSelfAccountVer(*inst_, "other", 20);
  engine_runtime::saveSelfAccountVer(*inst_, " ", 20);
  EXPECT_EQ(engine_runtime::loadSelfAccountVer(*inst_, " acc1 ").version, 7);
  EXPECT_FALSE(engine_runtime::loadSelfAccountVer(*inst_, "other").found);
  EXPECT_FALSE(engine_runtime::loadSelfAccountVer(*inst_, "").found);
}

// Without force a lower value is ignored, so 6 then 4 leaves 6. With force the value is taken as
// given, including 0, which resets the mark.
TEST_F(WatermarkTest, FolderVersionRisesUnlessForced) {
  saveSpaceConvFolderVer(*inst_, "s1", 6, false);
  saveSpaceConvFolderVer(*inst_, "s1", 4, false);
  EXPECT_EQ(loadSpaceConvFolderVer(*inst_, "s1"), 6);
  saveSpaceConvFolderVer(*inst_, "s1", 4, true);
  EXPECT_EQ(loadSpaceConvFolderVer(*inst_, "s1"), 4);
  saveSpaceConvFolderVer(*inst_, "s1", 0, true);
  EXPECT_EQ(loadSpaceConvFolderVer(*inst_, "s1"), 0);
  saveSpaceConvFolderVer(*inst_, " ", 9, true);
  saveSpaceConvFolderVer(*inst_, "s2", 0, false);
  EXPECT_EQ(loadSpaceConvFolderVer(*inst_, "s2"), 0);
}

TEST_F(WatermarkTest, RoleMarksMayFallUnlessAPushLanded) {
  ASSERT_EQ(saveSpaceRoleMarkedVerFromPush(*inst_, "s1", 8), nullptr);
  // The third argument is the version the caller read earlier, the fourth is the one to store. The
  // row still holds 8, as the caller expects, so the lower 5 is accepted.
  ASSERT_EQ(saveSpaceRoleMarkedVer(*inst_, "s1", 8, 5), nullptr);
  EXPECT_EQ(loadSpaceRoleMarkedVer(*inst_, "s1"), 5) << "the caller read 8: the server now says 5";
  ASSERT_EQ(saveSpaceRoleMarkedVerFromPush(*inst_, "s1", 9), nullptr);
  // The caller read 5, but a push has since stored 9, so 4 is discarded. The call still returns
  // nullptr, as losing to a push is not an error.
  ASSERT_EQ(saveSpaceRoleMarkedVer(*inst_, "s1", 5, 4), nullptr);
  EXPECT_EQ(loadSpaceRoleMarkedVer(*inst_, "s1"), 9) << "a newer push is kept";
  // A push can only raise the mark, so 3 against 9 has no effect.
  ASSERT_EQ(saveSpaceRoleMarkedVerFromPush(*inst_, "s1", 3), nullptr);
  EXPECT_EQ(loadSpaceRoleMarkedVer(*inst_, "s1"), 9);
  // The expected value 9 matches this time, yet 0 is not taken as a version.
  ASSERT_EQ(saveSpaceRoleMarkedVer(*inst_, "s1", 9, 0), nullptr);
  EXPECT_EQ(loadSpaceRoleMarkedVer(*inst_, "s1"), 9);
}

TEST_F(WatermarkTest, SpaceMapReplacesTheEntriesInIdentifierOrder) {
  // Gives c an entry through another kind of version, to show that replacing the map drops whole
  // entries and not just one number in them.
  saveSpaceConvFolderVer(*inst_, "c", 3, false);
  saveSelfSpaceVerMap(*inst_, {{"b", 2}, {" a ", 1}});
  auto m = loadSelfSpaceVerMap(*inst_);
  ASSERT_TRUE(m.found);
  EXPECT_EQ(m.versions, (std::map<std::string, int64_t>{{"a", 1}, {"b", 2}}));
  EXPECT_EQ(loadSpaceConvFolderVer(*inst_, "c"), 0) << "c went with all its versions";
  const std::string text = stored();
  EXPECT_LT(text.find(R"("a")"), text.find(R"("b")")) << text;
  EXPECT_EQ(text.find(R"("c")"), std::string::npos) << text;
  // Blanks around an identifier address the same entry; letter case does not.
  saveSpaceConvFolderVer(*inst_, " a ", 5, false);
  saveSpaceConvFolderVer(*inst_, "A", 6, false);
  EXPECT_EQ(loadSpaceConvFolderVer(*inst_, "a"), 5);
  EXPECT_EQ(loadSpaceConvFolderVer(*inst_, "A"), 6);
  dropWatermarkSpaces(*inst_, {"A", " b"});
  // " b" is trimmed and removes b, while "A" removes only the capital entry. The space version of
  // a is still 1, untouched by the folder version 5 saved for the same entry.
  EXPECT_EQ(loadSelfSpaceVerMap(*inst_).versions, (std::map<std::string, int64_t>{{"a", 1}}));
}

TEST_F(WatermarkTest, ADamagedRowFailsSavesAndReadsAsZero) {
  savePvdCfgVer(*inst_, 4);
  storeRaw("{not json");
  EXPECT_EQ(loadPvdCfgVer(*inst_), 0);
  EXPECT_FALSE(loadSelfSpaceVerMap(*inst_).found);
  // This save has no return value, so its failure shows only in the log, which is checked below.
  // The push variant returns the error to its caller.
  savePvdCfgVer(*inst_, 5);
  EXPECT_NE(saveSpaceRoleMarkedVerFromPush(*inst_, "s1", 2), nullptr);
  EXPECT_EQ(stored(), "{not json") << "a damaged row is never overwritten";
  EXPECT_EQ(EntriesWith("save pvdCfgVer failed ver=5").size(), 1u);
}

// After the logout the fixture still holds the database, so stored() can prove that nothing was
// written. Skipping a save for lack of a session counts as success, unlike the damaged row, which
// gives an error.
TEST_F(WatermarkTest, NothingHappensWithoutASignedInDatabase) {
  ASSERT_EQ(session_->Logout(ccontext::Context::Background(), true), nullptr);
  savePvdCfgVer(*inst_, 4);
  EXPECT_EQ(saveSpaceRoleMarkedVerFromPush(*inst_, "s1", 2), nullptr);
  EXPECT_EQ(stored(), "");
  EXPECT_EQ(loadPvdCfgVer(*inst_), 0);
  // An instance without a session reads as 0, and the save after it must simply return.
  auto none = std::make_shared<core::CoreInstance>(nullptr, "0000000b");
  EXPECT_EQ(loadSpaceTermEntryVer(*none, "s1"), 0);
  engine_runtime::saveSelfAccountVer(*none, "acc1", 3);
}

}  // namespace
}  // namespace pc::api_impl::engine_runtime
