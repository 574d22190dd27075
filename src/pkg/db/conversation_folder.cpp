// Conversation folders as the server last delivered them: one preferences row, the folders and
// the members of the custom folders, per space, always replaced whole.
#include "pkg/db/database.h"
#include "pkg/db/sqlite/model.h"
#include "vylog/vylog.h"

namespace pc::db {
namespace {

using sqlite::Where;

// Written by ReplaceConvFolderSnapshot and matched by GetConvFolderPref, so both must use the same
// value; after a change, stored rows are not found until the next snapshot replaces them.
constexpr const char* kPrefRowKey = "self";

}  // namespace

// The folder configuration never falls back to "main": a blank space reads as nothing stored.
Result<LocalConvFolderPref> DataBase::GetConvFolderPref(Ctx ctx) {
  const std::string space = TrimSpace(spaceOf(ctx));
  if (space.empty()) return std::unexpected(errs::ErrRecordNotFound()->Wrap());
  auto r = reading(ctx);
  // A store that is not open gives the same not-found error as a blank space, so a caller cannot
  // tell the two apart; a failed query passes its own error on, wrapped.
  if (!r) return std::unexpected(errs::ErrRecordNotFound()->Wrap());
  auto row = sqlite::First(*r, LocalConvFolderPref::Meta(), LocalConvFolderPref::TableName(),
                           Where().And("space_id = ? AND row_key = ?", {space, std::string(kPrefRowKey)}));
  if (!row) return std::unexpected(errs::Wrap(row.error()));
  return row;
}

// One transaction: a failing insert leaves the previous snapshot whole.
Error DataBase::ReplaceConvFolderSnapshot(Ctx ctx, const LocalConvFolderPref& pref,
                                          const std::vector<LocalConvFolder>& folders,
                                          const std::vector<LocalConvFolderMember>& members) {
  auto w = writing(ctx);
  if (!w) {
    // Callers treat the snapshot as applied; the loss is only visible here.
    vylog::Error(ctx, "ReplaceConvFolderSnapshot skipped: store not open", NotOpen());
    return nullptr;
  }
  // The space named in the preferences wins over the context's. With pref.SpaceId " s1 " and a
  // context in "s2" the snapshot lands in "s1", and the readers below, which go by the context
  // alone, do not see it until the context is in "s1".
  std::string space = TrimSpace(pref.SpaceId);
  if (space.empty()) space = TrimSpace(spaceOf(ctx));
  // Checked before the transaction starts, so a snapshot without a space deletes nothing.
  if (space.empty()) return errs::ErrArgs()->WrapMsg("ReplaceConvFolderSnapshot: space missing");

  // The arguments are const, so copies are stamped with the one resolved space. The deletes below
  // filter on that same space; a row keeping a different SpaceId would be written outside the
  // range being replaced.
  LocalConvFolderPref prefRow = pref;
  prefRow.SpaceId = space;
  prefRow.RowKey = kPrefRowKey;
  std::vector<LocalConvFolder> folderRows = folders;
  for (auto& f : folderRows) f.SpaceId = space;
  std::vector<LocalConvFolderMember> memberRows = members;
  for (auto& m : memberRows) m.SpaceId = space;

  auto err = sqlite::InTransaction(*w, [&](sqlite::Conn& c) -> Error {
    // All three deletes share this filter and run before the inserts: a folder or member absent
    // from the new lists disappears, while other spaces keep their rows.
    const auto inSpace = Where().And("space_id = ?", {space});
    if (auto n = sqlite::Delete(c, LocalConvFolder::TableName(), inSpace); !n) return n.error();
    if (auto n = sqlite::Delete(c, LocalConvFolderMember::TableName(), inSpace); !n) return n.error();
    if (auto n = sqlite::Delete(c, LocalConvFolderPref::TableName(), inSpace); !n) return n.error();
    // Insert hands back an Error, which is true on failure, whereas Delete above hands back a
    // result that is false on failure; hence the opposite tests.
    if (auto e = sqlite::Insert(c, LocalConvFolderPref::Meta(), LocalConvFolderPref::TableName(), prefRow)) return e;
    if (auto e = sqlite::InsertRows(c, LocalConvFolder::Meta(), LocalConvFolder::TableName(),
                                    std::span<const LocalConvFolder>(folderRows)))
      return e;
    return sqlite::InsertRows(c, LocalConvFolderMember::Meta(), LocalConvFolderMember::TableName(),
                              std::span<const LocalConvFolderMember>(memberRows));
  });
  return errs::Wrap(err);
}

// Unlike GetConvFolderPref, a blank space or a store that is not open yields an empty list, so an
// empty result does not prove that no folders are stored. Only a failed query is an error.
Result<std::vector<LocalConvFolder>> DataBase::ListConvFolders(Ctx ctx) {
  const std::string space = TrimSpace(spaceOf(ctx));
  if (space.empty()) return std::vector<LocalConvFolder>{};
  auto r = reading(ctx);
  if (!r) return std::vector<LocalConvFolder>{};
  // folder_id settles equal sort values, which keeps the order stable: (1, "b"), (1, "a"), (0,
  // "c") come back as "c", "a", "b".
  auto rows = sqlite::Find(*r, LocalConvFolder::Meta(), LocalConvFolder::TableName(),
                           Where().And("space_id = ?", {space}), sqlite::Page{"sort ASC, folder_id ASC"});
  if (!rows) return std::unexpected(errs::Wrap(rows.error()));
  return rows;
}

Result<std::vector<LocalConvFolderMember>> DataBase::ListConvFolderMembers(Ctx ctx, const std::string& folderId) {
  const std::string space = TrimSpace(spaceOf(ctx));
  if (space.empty() || folderId.empty()) return std::vector<LocalConvFolderMember>{};
  auto r = reading(ctx);
  if (!r) return std::vector<LocalConvFolderMember>{};
  // The folder id is matched exactly as given, without trimming, and no order is requested, so
  // callers must not rely on the sequence of members.
  auto rows = sqlite::Find(*r, LocalConvFolderMember::Meta(), LocalConvFolderMember::TableName(),
                           Where().And("space_id = ? AND folder_id = ?", {space, folderId}));
  if (!rows) return std::unexpected(errs::Wrap(rows.error()));
  return rows;
}

Result<LocalConvFolderMember> DataBase::GetConvFolderMember(Ctx ctx, const std::string& folderId,
                                                            const std::string& convId, int32_t convType) {
  const std::string space = TrimSpace(spaceOf(ctx));
  if (space.empty()) return std::unexpected(errs::ErrRecordNotFound()->Wrap());
  auto r = reading(ctx);
  if (!r) return std::unexpected(errs::ErrRecordNotFound()->Wrap());
  // All four columns are needed to pick one row: the same conversation id may occur in several
  // folders or under another conversation type.
  auto row = sqlite::First(
      *r, LocalConvFolderMember::Meta(), LocalConvFolderMember::TableName(),
      Where().And("space_id = ? AND folder_id = ? AND conv_id = ? AND conv_type = ?",
                  {space, folderId, convId, int64_t(convType)}));
  if (!row) return std::unexpected(errs::Wrap(row.error()));
  return row;
}

}  // namespace pc::db
