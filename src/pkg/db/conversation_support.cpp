#include "pkg/db/conversation_support.h"

#include "pkg/constant/constant.h"

namespace pc::db::conv {

Error NoUpdate() { return errs::WrapMsg(errs::New("RowsAffected == 0"), "no update"); }

Error UpdateOutcome(const std::expected<int64_t, Error>& changed, std::string_view failure) {
  if (!changed) return errs::WrapMsg(errs::WrapMsg(changed.error(), failure), "no update");
  if (*changed == 0) return NoUpdate();
  return nullptr;
}

namespace {

std::string KeySql(const sqlite::Where& space) {
  return "SELECT space_id, conv_id, conv_type FROM " + sqlite::Quote(kTable) + space.Clause();
}

void ReadKey(const sqlite::Row& r, LocalConversation& row) {
  row.SpaceId = r.Text(0);
  row.ConvId = r.Text(1);
  row.ConvType = static_cast<int32_t>(r.Int(2));
}

}  // namespace

Result<UniqueIdIndex> UniqueIdIndex::Load(sqlite::Conn& c, const sqlite::Where& space, const std::string& userId) {
  UniqueIdIndex idx;
  LocalConversation row;  // only the key columns are read
  auto err = c.Query(KeySql(space), space.args, [&](const sqlite::Row& r) -> Error {
    ReadKey(r, row);
    const size_t at = idx.keys_.size();
    idx.keys_.push_back(LocalConvKey{row.ConvId, row.ConvType});
    // emplace keeps the first row: a later row never shadows an earlier match.
    idx.byId_.emplace(row.Key(), at);
    idx.byId_.emplace(constant::ConvUniqueId(row.SpaceId, userId, row.ConvId, row.ConvType), at);
    return nullptr;
  });
  if (err) return std::unexpected(err);
  return idx;
}

const LocalConvKey* UniqueIdIndex::Find(std::string_view uniqueId) const {
  if (uniqueId.empty()) return nullptr;
  auto it = byId_.find(std::string(uniqueId));
  return it == byId_.end() ? nullptr : &keys_[it->second];
}

Result<std::optional<LocalConvKey>> FindByUniqueId(sqlite::Conn& c, const sqlite::Where& space,
                                                  const std::string& userId, std::string_view uniqueId) {
  std::optional<LocalConvKey> found;
  if (uniqueId.empty()) return found;
  LocalConversation row;
  // The scan runs to the end: stopping it with an error would be reported as a failed statement.
  auto err = c.Query(KeySql(space), space.args, [&](const sqlite::Row& r) -> Error {
    if (found) return nullptr;
    ReadKey(r, row);
    // Both names of a row hold its conversation id verbatim: most rows are ruled out unbuilt.
    if (uniqueId.find(row.ConvId) == std::string_view::npos) return nullptr;
    if (!row.MatchesLookupId(uniqueId, userId)) return nullptr;
    found = LocalConvKey{row.ConvId, row.ConvType};
    return nullptr;
  });
  if (err) return std::unexpected(err);
  return found;
}

sqlite::Value JsonToValue(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return nullptr;
    case nlohmann::json::value_t::boolean: return int64_t(v.get<bool>() ? 1 : 0);
    case nlohmann::json::value_t::number_integer: return v.get<int64_t>();
    case nlohmann::json::value_t::number_unsigned: return static_cast<int64_t>(v.get<uint64_t>());
    case nlohmann::json::value_t::number_float: return v.get<double>();
    case nlohmann::json::value_t::string: return v.get<std::string>();
    default: return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

}  // namespace pc::db::conv
