/*
 * Stores a space's folder layout as one snapshot (a preferences row, folders and folder members)
 * and checks what the getters return for it. The row helpers leave unset what a test does not
 * compare, and the tests pass their output to ReplaceConvFolderSnapshot, then read back in the
 * same or another space. Between them they cover space choice, replacement by an empty set,
 * rollback after a failed insert and behaviour once the store is closed.
 */
#include "store_fixture.h"

namespace pc::db {
namespace {

using testing::Contains;
using testing::CtxBoundTo;

LocalConvFolder Folder(std::string id, int32_t sort, std::string name = "n") {
  LocalConvFolder f;
  f.FolderId = std::move(id);
  f.Sort = sort;
  f.Name = std::move(name);
  f.Enabled = true;
  return f;
}
// SpaceId stays unset on purpose: the snapshot call has to stamp its own space on the row, and the
// first test finds "s1" there.
LocalConvFolderMember Member(std::string folder, std::string conv, int32_t type = 3, int32_t pinned = 0) {
  LocalConvFolderMember m;
  m.FolderId = std::move(folder);
  m.ConvId = std::move(conv);
  m.ConvType = type;
  m.IsPinned = pinned;
  return m;
}
// An empty space lets the call's context decide where the snapshot goes; a filled one overrides
// the context.
LocalConvFolderPref Pref(int64_t version, std::string space = "") {
  LocalConvFolderPref p;
  p.SpaceId = std::move(space);
  p.ShowBar = true;
  p.Version = version;
  return p;
}

class ConvFolder : public testing::StoreFixture {
 protected:
  // Keeps the order of the listing, so comparing the result checks the sorting as well as the
  // content.
  std::vector<std::string> FolderIds(Ctx ctx) {
    auto rows = db->ListConvFolders(ctx);
    EXPECT_TRUE(rows);
    std::vector<std::string> ids;
    for (const auto& f : *rows) ids.push_back(f.FolderId);
    return ids;
  }
};

TEST_F(ConvFolder, SnapshotIsReadBackAsStored) {
  Ctx s1 = CtxBoundTo("s1");
  // Folders go in as b, z, a with sort values 2, 1, 2. The list must come back as z, a, b: lower
  // sort first, then the id where the sort is equal.
  ASSERT_EQ(db->ReplaceConvFolderSnapshot(s1, Pref(4), {Folder("b", 2), Folder("z", 1), Folder("a", 2)},
                                          {Member("a", "c1", 3, 1), Member("a", "c2"), Member("b", "c1")}),
            nullptr);
  auto pref = db->GetConvFolderPref(s1);
  ASSERT_TRUE(pref) << errs::Text(pref.error());
  EXPECT_EQ(pref->SpaceId, "s1");
  EXPECT_EQ(pref->RowKey, "self");
  EXPECT_EQ(pref->Version, 4);
  EXPECT_TRUE(pref->ShowBar);
  EXPECT_EQ(FolderIds(s1), (std::vector<std::string>{"z", "a", "b"}));
  EXPECT_EQ(db->ListConvFolderMembers(s1, "a")->size(), 2u);
  // An empty folder id selects no members; it does not mean "members of all folders".
  EXPECT_TRUE(db->ListConvFolderMembers(s1, "")->empty());
  auto m = db->GetConvFolderMember(s1, "a", "c1", 3);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->IsPinned, 1);
  EXPECT_EQ(m->SpaceId, "s1");

  // Other spaces see nothing; missing rows answer "not found".
  EXPECT_TRUE(FolderIds(nullptr).empty());
  auto noPref = db->GetConvFolderPref(nullptr);
  ASSERT_FALSE(noPref);
  EXPECT_TRUE(errs::Is(noPref.error(), errs::ErrRecordNotFound()));
  // The conversation type is part of the member's key: c1 is stored with type 3, so asking for
  // type 4 finds nothing.
  auto noMember = db->GetConvFolderMember(s1, "a", "c1", 4);
  ASSERT_FALSE(noMember);
  EXPECT_TRUE(errs::Is(noMember.error(), errs::ErrRecordNotFound()));
}

TEST_F(ConvFolder, PreferencesSpaceWinsOverTheCallSpace) {
  // The blanks around s9 are trimmed before the space is used, and the folders follow the
  // preferences there.
  ASSERT_EQ(db->ReplaceConvFolderSnapshot(nullptr, Pref(1, " s9 "), {Folder("a", 1)}, {Member("a", "c")}), nullptr);
  EXPECT_EQ(FolderIds(CtxBoundTo("s9")), std::vector<std::string>{"a"});
  EXPECT_TRUE(FolderIds(nullptr).empty());
}

TEST_F(ConvFolder, EmptySnapshotLeavesThePreferencesAlone) {
  ASSERT_EQ(db->ReplaceConvFolderSnapshot(nullptr, Pref(1), {Folder("a", 1)}, {Member("a", "c")}), nullptr);
  ASSERT_EQ(db->ReplaceConvFolderSnapshot(nullptr, Pref(2), {}, {}), nullptr);
  EXPECT_EQ(db->GetConvFolderPref(nullptr)->Version, 2);
  EXPECT_TRUE(FolderIds(nullptr).empty());
  // Counting the table directly looks past the space filter of the getters, so a member left
  // behind under another space would show up too.
  EXPECT_EQ(Texts("SELECT count(*) FROM local_conv_folder_member"), std::vector<std::string>{"0"});
  EXPECT_EQ(Texts("SELECT count(*) FROM local_conv_folder_pref"), std::vector<std::string>{"1"});
}

// All or nothing: a member insert that fails (a repeated key here) leaves the previous snapshot.
TEST_F(ConvFolder, FailingMemberInsertKeepsThePreviousSnapshot) {
  ASSERT_EQ(db->ReplaceConvFolderSnapshot(nullptr, Pref(1), {Folder("a", 1)}, {Member("a", "c")}), nullptr);
  // The preferences and folder "b" are valid by themselves, so finding version 1 and folder "a"
  // afterwards shows that the whole call was undone.
  auto err = db->ReplaceConvFolderSnapshot(nullptr, Pref(2), {Folder("b", 1)}, {Member("b", "x"), Member("b", "x")});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(db->GetConvFolderPref(nullptr)->Version, 1);
  EXPECT_EQ(FolderIds(nullptr), std::vector<std::string>{"a"});
  EXPECT_EQ(db->ListConvFolderMembers(nullptr, "a")->size(), 1u);
}

TEST_F(ConvFolder, WithoutAStoreReadsAreEmptyAndTheSnapshotIsSkipped) {
  // After Close a snapshot reports success without storing, lists are empty and single-row reads
  // answer "not found", so a caller needs no special case for a closed store.
  ASSERT_EQ(db->Close(nullptr), nullptr);
  EXPECT_EQ(db->ReplaceConvFolderSnapshot(nullptr, Pref(1), {Folder("a", 1)}, {}), nullptr);
  EXPECT_TRUE(db->ListConvFolders(nullptr)->empty());
  EXPECT_TRUE(db->ListConvFolderMembers(nullptr, "a")->empty());
  EXPECT_TRUE(errs::Is(db->GetConvFolderPref(nullptr).error(), errs::ErrRecordNotFound()));
  EXPECT_TRUE(errs::Is(db->GetConvFolderMember(nullptr, "a", "c", 3).error(), errs::ErrRecordNotFound()));
}

}  // namespace
}  // namespace pc::db
