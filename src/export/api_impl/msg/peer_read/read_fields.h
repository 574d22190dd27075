// The read fields the host shows on a message: whether it takes part in read receipts, how far its
// readers got (`peerRead`: 1 nobody, 2 some members, 3 read) and whether the user read it
// (`selfRead`: 1 not yet, 2 read). Marks are stored by the engine in the message's local extension
// and only ever rise.
#pragma once

#include <cstdint>
#include <string_view>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::peer_read {

inline constexpr int32_t kConvSingle = 100;
inline constexpr int32_t kConvGroup = 101;
inline constexpr int16_t kPeerReadNobody = 1;
inline constexpr int16_t kPeerReadSome = 2;
inline constexpr int16_t kPeerReadAll = 3;
inline constexpr int16_t kSelfReadUnread = 1;
inline constexpr int16_t kSelfReadRead = 2;

// Notifications, group announcements and element type 90 never; single chats always; groups by
// their stored controls (none stored: yes); every other conversation never. A group's controls
// are read from the store, so `inst` may be null only for the other answers.
bool computeNeedReadReceipt(core::CoreInstance* inst, int32_t convType, std::string_view convId, int32_t elemType);

// The stored mark: the local extension's when non-zero, else the one the message carried with it.
int16_t messagePeerRead(const sdk_struct::MsgStruct& msg);

// The three fields of a mapped message from the engine message it came from.
void fillReadFields(core::CoreInstance* inst, vymodel::Message& out, const sdk_struct::MsgStruct& msg);

// The fields of a message the user is sending: read by the user, and unread by its readers when it
// takes part in read receipts.
void stampSendReadFields(core::CoreInstance* inst, vymodel::Message& msg, int32_t convType);

}  // namespace pc::api_impl::peer_read
