/*
 * Exercises the store's relation accounts and term entries through its own calls, and reads the
 * tables with raw SQL where those calls do not show enough. A term snapshot concerns three things:
 * the entries of a space, its settings row with the role ids, and a JSON watermark text in
 * kv_store_info that holds a version per space. The tests check that a failed replace or clear
 * leaves the stored state as it was. Relation calls can take their space from the context or the
 * record, while term calls get it as an argument.
 */
#include <nlohmann/json.hpp>

#include "store_fixture.h"

namespace pc::db {
namespace {

using testing::Contains;
using testing::CtxBoundTo;

// Has to equal the key under which the store keeps its watermark; otherwise the helpers below
// would read and write a row that the store does not use.
constexpr const char* kWatermarkKey = "sync_water_mark_key";

// The body has a default because the tests tell entries apart by id and order alone.
LocalTermEntry Term(std::string id, int64_t sort, std::string body = "b") {
  LocalTermEntry e;
  e.EntryId = std::move(id);
  e.Sort = sort;
  e.Body = std::move(body);
  return e;
}

class RelationAndTerms : public testing::StoreFixture {
 protected:
  // The stored watermark text; "<none>" when the key has no row.
  std::string WatermarkText() {
    auto v = Texts("SELECT cfg_value FROM kv_store_info WHERE cfg_key = ?", {std::string(kWatermarkKey)});
    return v.empty() ? "<none>" : v.front();
  }
  void SetWatermarkText(const std::string& text) {
    // An upsert, because a snapshot may already have written the row. ON CONFLICT needs a unique
    // key on cfg_key, or SQLite refuses the statement.
    Exec("INSERT INTO kv_store_info (cfg_key, cfg_value) VALUES (?, ?) "
         "ON CONFLICT(cfg_key) DO UPDATE SET cfg_value = excluded.cfg_value",
         {std::string(kWatermarkKey), text});
  }
  // Keeps the order in which the store lists the entries, so comparing the result with a vector
  // checks the sorting as well.
  std::vector<std::string> TermIds(const std::string& space) {
    auto rows = db->ListTermEntries(nullptr, space);
    EXPECT_TRUE(rows) << (rows ? "" : errs::Text(rows.error()));
    std::vector<std::string> ids;
    for (const auto& e : *rows) ids.push_back(e.EntryId);
    return ids;
  }
};

TEST_F(RelationAndTerms, RelationAccountsPerSpace) {
  Ctx s1 = CtxBoundTo("s1");
  LocalRelationAccount a;
  a.AccountId = "  u1 ";
  a.Remark = "friend";
  ASSERT_EQ(db->UpsertRelationAccount(s1, &a), nullptr);
  // The upsert writes the trimmed id and the space taken from the context back into the caller's
  // struct. That is why the stored row can be compared with `a` as a whole further down.
  EXPECT_EQ(a.AccountId, "u1");
  EXPECT_EQ(a.SpaceId, "s1");

  LocalRelationAccount b;
  b.AccountId = "u2";
  b.SpaceId = "s1";
  ASSERT_EQ(db->UpsertRelationAccount(nullptr, &b), nullptr);  // its own space wins
  LocalRelationAccount other;
  other.AccountId = "u1";
  ASSERT_EQ(db->UpsertRelationAccount(nullptr, &other), nullptr);  // "main"

  // A blank id and a null pointer are no errors, but store nothing: the count stays at u1 and u2
  // in s1 plus u1 in main, which makes 3.
  LocalRelationAccount blank;
  blank.AccountId = "   ";
  EXPECT_EQ(db->UpsertRelationAccount(s1, &blank), nullptr);
  EXPECT_EQ(db->UpsertRelationAccount(s1, nullptr), nullptr);
  EXPECT_EQ(Texts("SELECT count(*) FROM local_relation_accounts"), std::vector<std::string>{"3"});

  a.Remark = "renamed";
  a.AccountNick = "nick";
  ASSERT_EQ(db->UpsertRelationAccount(s1, &a), nullptr);
  // Both spellings of u1 trim to the same id, the empty one is skipped and the unknown one finds
  // nothing, so four arguments give one row.
  auto one = db->GetRelationAccounts(s1, {"u1", " u1 ", "", "nobody"});
  ASSERT_TRUE(one) << errs::Text(one.error());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front(), a);

  EXPECT_EQ(db->GetAllRelationAccounts(s1)->size(), 2u);
  EXPECT_EQ(db->GetAllRelationAccounts(nullptr)->size(), 1u);
  // A list with only blank ids gives an empty result, neither an error nor all accounts of the
  // space.
  auto none = db->GetRelationAccounts(s1, {" ", ""});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // The relation module finds the operations through the store's side interface.
  db_interface::DataBase* store = db.get();
  // This cast goes sideways between two interfaces: it compiles either way and gives null at run
  // time unless the store's class derives from both.
  EXPECT_NE(dynamic_cast<db_interface::RelationAccountStore*>(store), nullptr);
}

TEST_F(RelationAndTerms, SnapshotReplacesEntriesSettingsAndVersion) {
  ASSERT_EQ(db->ReplaceTermEntrySnapshot(nullptr, " s1 ", 5, {" r1 ", "", "r2", "r1"},
                                         {Term("e1", 1), Term("e9", 9), Term(" ", 3), Term("e5", 5), Term("e5b", 5)}),
            nullptr);
  // The entry with the blank id is dropped. The others come by descending Sort, and for the equal
  // Sort 5 e5 stays ahead of e5b.
  EXPECT_EQ(TermIds("s1"), (std::vector<std::string>{"e9", "e5", "e5b", "e1"}));
  auto cfg = db->GetTermEntryConfig(nullptr, "s1 ");
  ASSERT_TRUE(cfg && cfg->has_value());
  // Role ids are trimmed and blank ones dropped, but order and repeats stay: " r1 ", "", "r2",
  // "r1" is stored as r1, r2, r1.
  EXPECT_EQ((*cfg)->RoleIds, StringArray(std::vector<std::string>{"r1", "r2", "r1"}));

  auto wm = nlohmann::json::parse(WatermarkText());
  ASSERT_EQ(wm["spaces"].size(), 1u);
  EXPECT_EQ(wm["spaces"][0]["spaceId"], "s1");
  EXPECT_EQ(wm["spaces"][0]["termEntryVer"], 5);
  EXPECT_EQ(wm["spaces"][0]["convBaseline"], 0);

  // The same version again: rows replaced, watermark text left byte for byte.
  const std::string before = WatermarkText();
  ASSERT_EQ(db->ReplaceTermEntrySnapshot(nullptr, "s1", 5, {}, {Term("only", 1)}), nullptr);
  EXPECT_EQ(TermIds("s1"), std::vector<std::string>{"only"});
  EXPECT_EQ(WatermarkText(), before);
  // An empty role list is stored as a list without items, which differs from a settings row that
  // has no list.
  EXPECT_EQ((*db->GetTermEntryConfig(nullptr, "s1"))->RoleIds, StringArray(std::vector<std::string>{}));

  // An empty list clears the entries and still records the settings and a lower version.
  ASSERT_EQ(db->ReplaceTermEntrySnapshot(nullptr, "s1", 3, {"r"}, {}), nullptr);
  EXPECT_TRUE(TermIds("s1").empty());
  EXPECT_EQ(nlohmann::json::parse(WatermarkText())["spaces"][0]["termEntryVer"], 3);
  EXPECT_TRUE(db->GetTermEntryConfig(nullptr, "s1")->has_value());
}

TEST_F(RelationAndTerms, SnapshotAddsASpaceNextToTheOthers) {
  SetWatermarkText(R"({"pvdCfgVer":2,"selfAccountVer":1,"spaces":[{"spaceId":"s0","selfSpaceVer":4,)"
                   R"("convBaseline":5,"convFolderVer":6,"roleMarkedVer":7,"termEntryVer":8}]})");
  ASSERT_EQ(db->ReplaceTermEntrySnapshot(nullptr, "s1", 11, {}, {Term("e", 1)}), nullptr);
  auto wm = nlohmann::json::parse(WatermarkText());
  EXPECT_EQ(wm["pvdCfgVer"], 2);
  ASSERT_EQ(wm["spaces"].size(), 2u);
  // The new space is appended after s0, whose version stays 8; the versions that a snapshot does
  // not set start at 0.
  EXPECT_EQ(wm["spaces"][0]["termEntryVer"], 8);
  EXPECT_EQ(wm["spaces"][1], (nlohmann::json{{"spaceId", "s1"}, {"selfSpaceVer", 0}, {"convBaseline", 0},
                                             {"convFolderVer", 0}, {"roleMarkedVer", 0}, {"termEntryVer", 11}}));
}

// A watermark that cannot be read fails the step, and the whole transaction with it.
TEST_F(RelationAndTerms, CorruptWatermarkRollsTheSnapshotBack) {
  ASSERT_EQ(db->ReplaceTermEntrySnapshot(nullptr, "s1", 1, {"r"}, {Term("old", 1)}), nullptr);
  SetWatermarkText("{broken");
  EXPECT_NE(db->ReplaceTermEntrySnapshot(nullptr, "s1", 2, {"x"}, {Term("new", 1)}), nullptr);
  EXPECT_EQ(TermIds("s1"), std::vector<std::string>{"old"});
  EXPECT_EQ((*db->GetTermEntryConfig(nullptr, "s1"))->RoleIds, StringArray(std::vector<std::string>{"r"}));
  // Clearing also has to read the watermark to reset the version, so it fails here too and must
  // keep the rows.
  EXPECT_NE(db->ClearTermEntryLocal(nullptr, "s1"), nullptr);
  EXPECT_EQ(TermIds("s1"), std::vector<std::string>{"old"});
  EXPECT_EQ(WatermarkText(), "{broken");
}

TEST_F(RelationAndTerms, FailingEntryInsertLeavesEverythingAsItWas) {
  ASSERT_EQ(db->ReplaceTermEntrySnapshot(nullptr, "s1", 1, {"r"}, {Term("old", 1)}), nullptr);
  const std::string before = WatermarkText();
  // The second "dup" breaks the key. Neither the removal of the old entry nor version 2 may remain
  // after that.
  EXPECT_NE(db->ReplaceTermEntrySnapshot(nullptr, "s1", 2, {}, {Term("dup", 1), Term("dup", 2)}), nullptr);
  EXPECT_EQ(TermIds("s1"), std::vector<std::string>{"old"});
  EXPECT_EQ(WatermarkText(), before);
}

TEST_F(RelationAndTerms, ClearRemovesRowsAndResetsOnlyAListedVersion) {
  ASSERT_EQ(db->ReplaceTermEntrySnapshot(nullptr, "s1", 4, {"r"}, {Term("a", 1)}), nullptr);
  ASSERT_EQ(db->ClearTermEntryLocal(nullptr, " s1 "), nullptr);
  EXPECT_TRUE(TermIds("s1").empty());
  EXPECT_FALSE(db->GetTermEntryConfig(nullptr, "s1")->has_value());
  // The space stays listed after a clear; only its version goes back to 0.
  EXPECT_EQ(nlohmann::json::parse(WatermarkText())["spaces"][0]["termEntryVer"], 0);

  // A space the watermark does not list: rows go, the watermark is not written.
  Exec("DELETE FROM kv_store_info");
  ASSERT_EQ(db->ReplaceTermEntrySnapshot(nullptr, "s2", 0, {}, {Term("b", 1)}), nullptr);
  // The snapshot may have written a watermark again, so the row is deleted once more to let the
  // clear meet a space that is not listed.
  Exec("DELETE FROM kv_store_info");
  ASSERT_EQ(db->ClearTermEntryLocal(nullptr, "s2"), nullptr);
  EXPECT_TRUE(TermIds("s2").empty());
  EXPECT_EQ(WatermarkText(), "<none>");
}

TEST_F(RelationAndTerms, BlankSpaces) {
  // Writes refuse a blank space with ErrArgs, while reads treat it as a space with nothing stored.
  auto replace = db->ReplaceTermEntrySnapshot(nullptr, "  ", 1, {}, {Term("a", 1)});
  EXPECT_TRUE(errs::Is(replace, errs::ErrArgs()));
  EXPECT_TRUE(errs::Is(db->ClearTermEntryLocal(nullptr, ""), errs::ErrArgs()));
  EXPECT_TRUE(TermIds(" ").empty());
  auto cfg = db->GetTermEntryConfig(nullptr, " ");
  ASSERT_TRUE(cfg);
  EXPECT_FALSE(cfg->has_value());
}

// Settings written by another version with a NULL role list read as settings without a list, and
// the next snapshot replaces them as usual.
TEST_F(RelationAndTerms, NullRoleIdsReadAsNoList) {
  // Raw SQL is needed because the snapshot call stores a list even when it is given an empty one.
  Exec("INSERT INTO local_term_entry_config (space_id, role_ids) VALUES ('s1', NULL)");
  auto cfg = db->GetTermEntryConfig(nullptr, "s1");
  ASSERT_TRUE(cfg) << errs::Text(cfg.error());
  ASSERT_TRUE(cfg->has_value());
  EXPECT_FALSE((*cfg)->RoleIds.list.has_value());
  ASSERT_EQ(db->ReplaceTermEntrySnapshot(nullptr, "s1", 2, {"r1"}, {}), nullptr);
  EXPECT_EQ(db->GetTermEntryConfig(nullptr, "s1").value()->RoleIds, StringArray(std::vector<std::string>{"r1"}));
}

}  // namespace
}  // namespace pc::db
