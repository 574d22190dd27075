// Shared pieces of the conversation operations: the update outcome rule, lookups by unique id and
// column values from JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// The conversation of the space that a unique id names (its Key or its unique conversation
// identifier), read whole by the keys the id can name; of several, the first in the order a scan of
// the space's keys returns them (conversation id, then type).
Result<std::optional<LocalConversation>> FindByUniqueId(sqlite::Conn& c, const std::string& space,
                                                       const std::string& userId, std::string_view uniqueId);

// The keys a unique id can name in `space` for `userId`, read from its forms (the caller checks
// each row it finds against the id):
//   Key:                    <space>|<type>|<conversation id>
//   conversation identifier [<space>|]<conversation id>_<type> for groups and shared broadcasts,
//                           [<space>|]<lower>_<higher>_<type> of the user and the conversation id
//                           otherwise.
std::vector<LocalConvKey> CandidateKeys(std::string_view space, std::string_view userId, std::string_view uniqueId);

// A column value from JSON: null, booleans as 0/1, numbers, texts; arrays and objects as JSON text.
sqlite::Value JsonToValue(const nlohmann::json& v);

}  // namespace pc::db::conv
