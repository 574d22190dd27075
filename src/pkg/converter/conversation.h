// The server's conversation record as a local conversation row, and the rule that hides a
// conversation's latest message behind the user's personal watermark.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "pkg/db/model_struct/local_store_tables.h"

namespace pc::converter {

// Column name to value, as the store's column updates take them.
using ColumnMap = std::map<std::string, nlohmann::json>;

model_struct::LocalConversation ConvVOToLocalV2(const vymodel::ConvVO& vo);
std::optional<model_struct::LocalConversation> ConvVOToLocalV2(const vymodel::ConvVO* vo);

// The row's ExtProp: the server's entries with non-blank keys plus "groupRelation"; "" when empty.
std::string encodeLocalConvExtProp(const vymodel::ConvVO& vo);
// The group relation object (owner, admins, setting, groupNickname) of a group conversation; "" when
// there is nothing to keep.
std::string convVOGroupRelationJSON(const vymodel::ConvVO& vo);

// The largest of the system clear, own clear, deletion and join display sequences.
int64_t personalWatermark(const model_struct::LocalConversation& row);
// The conversation has messages and the watermark reaches the newest of them.
bool lastMsgHiddenByWatermark(const model_struct::LocalConversation& row);

// Blanks LastMessage, LastMsgId and LastMsgSendTime of a row whose latest message is hidden.
void stripServerLastMsgAtJoin(model_struct::LocalConversation* row);
// In a column update, blanks the latest-message columns when the row's latest message is hidden.
void applyPersonalWatermarkLastMsgCols(ColumnMap* cols, const model_struct::LocalConversation* row);

}  // namespace pc::converter
