// Shared pieces of the conversation operations: the update outcome rule, the unique-id index and
// column values from JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/db/database.h"
#include "pkg/db/sqlite/model.h"

namespace pc::db::conv {

inline const sqlite::Model<LocalConversation>& M() { return LocalConversation::Meta(); }
inline constexpr const char* kTable = LocalConversation::TableName();

inline constexpr int32_t kSingleChat = 100;
inline constexpr int32_t kSelfCmdSync = 999;

// Pinned (only the value 1) first, newest first, then the key, so equal rows keep one order and
// offset paging neither repeats nor skips a row.
inline constexpr const char* kListOrder =
    "case when is_pinned=1 then 0 else 1 end,last_msg_send_time DESC,conv_id,conv_type";

// "no update" around "RowsAffected == 0".
Error NoUpdate();
// The store's rule for one update statement: nothing changed is "no update"; a failed statement
// is "no update" around the failure (wrapped with `failure`), so the cause is never lost.
Error UpdateOutcome(const std::expected<int64_t, Error>& changed, std::string_view failure);

// Keys of the conversations of one space, indexed by both names a caller may use for one:
// the row's Key and its unique conversation identifier. Read once per operation.
class UniqueIdIndex {
 public:
  static Result<UniqueIdIndex> Load(sqlite::Conn& c, const sqlite::Where& space, const std::string& userId);
  // The first row (in the database's order) that the id names, or null.
  const LocalConvKey* Find(std::string_view uniqueId) const;

 private:
  std::vector<LocalConvKey> keys_;
  std::unordered_map<std::string, size_t> byId_;
};

// One id: the space's keys are scanned in the database's order up to the first row the id names.
Result<std::optional<LocalConvKey>> FindByUniqueId(sqlite::Conn& c, const sqlite::Where& space,
                                                  const std::string& userId, std::string_view uniqueId);

// A column value from JSON: null, booleans as 0/1, numbers, texts; arrays and objects as JSON text.
sqlite::Value JsonToValue(const nlohmann::json& v);

}  // namespace pc::db::conv
