// Conversation rows made from messages and merged with stored rows: the latest-message preview,
// sequence positions, mention and read positions, and the rule that decides which preview wins.
// Nothing here keeps state or touches the store; absent inputs mean nothing to do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/db/db_interface/db_interface.h"

namespace pc::protocol::sdkws {
struct MsgData;
}
namespace pc::sdk_struct {
struct MsgStruct;
}
namespace pc::vymodel {
struct ConvVO;
}

namespace pc::conversation_msg {

class Conversation;
using db_interface::ColumnMap;
using model_struct::LocalConversation;

// A mentioned account that stands for everybody.
bool isAtAllMarker(std::string_view accountID);

// ---- rows from one incoming message ----------------------------------------------------------

// The preview and sequences of the message, keyed by the conversation it belongs to; a single chat
// from someone else also brings the sender's name and avatar. No space: the row's identifier is
// taken in the engine's current space. The batch key is not used.
LocalConversation buildLocalConversationFromIncoming(std::string_view batchKey, const protocol::sdkws::MsgData& wire,
                                                     const sdk_struct::MsgStruct& msg, bool own);

// The row above with, when there is an engine, the group mention positions of the signed-in user;
// then the read position (applyIncomingReadWatermark).
LocalConversation incomingLocalConversation(const Conversation* engine, std::string_view batchKey,
                                            const protocol::sdkws::MsgData& wire, const sdk_struct::MsgStruct& msg,
                                            bool own);
// Raises AtUserSeq (the signed-in user is mentioned) or AtAllSeq (everybody is) of a group row to
// the message's display sequence; never for the user's own message.
void genConversationGroupAtType(const Conversation* engine, LocalConversation* row, const sdk_struct::MsgStruct* msg);

// The mentioned identifiers: the at-text list, then those of the text's at-account JSON.
std::vector<std::string> mentionIdsFromMsgStruct(const sdk_struct::MsgStruct* msg);
// The trimmed, non-empty `accountId` values of a JSON array of objects; none when it is not one.
std::vector<std::string> parseAtAccountInfoAccountIds(std::string_view text);

// A conversation is read up to the user's own latest message, and up to a friend notice the user
// accepted: raises ReadUiSeq to the message's display sequence then.
void applyIncomingReadWatermark(LocalConversation* row, const protocol::sdkws::MsgData* wire, std::string_view ownID);
// The trimmed `lastAgreeAccountId` of a friend notice (1204); empty for anything else.
std::string lastAgreeAccountIdFromFriendTips(const protocol::sdkws::MsgData& wire);

// ---- merging ---------------------------------------------------------------------------------

// No preview, or every message deleted.
bool lastMsgPreviewEmpty(const LocalConversation* row);
// Whether the incoming preview replaces the stored one.
bool shouldReplaceIncomingLastMsg(const LocalConversation* stored, const LocalConversation* incoming, bool force);
// Lays the incoming row over the stored one: the preview when it wins, sequences raised, the read
// position never beyond the newest message.
void overlayIncomingConversation(LocalConversation* stored, const LocalConversation* incoming);
// (server sequence, display sequence) of a preview; (0, 0) when it is not a message.
std::pair<int64_t, int64_t> seqsFromLastMessage(std::string_view lastMessage);
// The column changes that bring the stored row up to the incoming one (also applied to the stored
// row in memory); none when nothing changes.
std::optional<ColumnMap> addConOrUpLatMsgCols(LocalConversation* stored, const LocalConversation* incoming, bool force);

// The rows as the conversation listener receives them: a JSON array, "[]" when empty.
std::string conversationsJSON(const std::vector<LocalConversation>& rows);
// The client message identifier of a preview; what could be read when it is not a message.
std::string getConversationLatestMsgClientID(std::string_view lastMessage);

// ---- identifiers -----------------------------------------------------------------------------

// The server's record as a local row when it is the wanted conversation: same trimmed identifier,
// and type 0 or the wanted type. None for anything else.
std::optional<LocalConversation> localConversationFromRemoteVO(const vymodel::ConvVO* record, std::string_view convID,
                                                               int32_t convType);
// Sets the row's type; special types take their fixed identifier, others the peer when the row
// has no identifier yet.
void fillLocalFromSession(LocalConversation* row, int32_t sessionType, std::string_view peerID);
// (type, identifier) of the message's conversation as seen by `ownID`.
std::pair<int32_t, std::string> convRefFromMsg(const sdk_struct::MsgStruct* msg, std::string_view ownID);

}  // namespace pc::conversation_msg
