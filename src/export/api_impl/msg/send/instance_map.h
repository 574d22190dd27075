// Message mapping bound to an instance: the signed-in user, the selected node, the routing account
// and the conversation row's remind inputs come from the instance; the rules themselves are the
// pure ones of msg_map.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/msg/map/msg_rules.h"
#include "export/api_impl/msg/map/msg_to_host.h"
#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::msg_send {

// The engine message as the host sees it; none when missing or hidden. Type 0 and an empty
// conversation id are derived from the message; without a snapshot the conversation row is read.
std::optional<vymodel::Message> msgStructToVYMessageWithRemind(core::CoreInstance* inst, std::string_view nodeId,
                                                               int32_t convType, std::string_view convId,
                                                               const sdk_struct::MsgStruct* msg,
                                                               const msg_map::ConvRemindSnap* remind);
// An engine message JSON (a pushed message) for the instance's selected node; none when unreadable
// or hidden.
std::optional<vymodel::Message> ombrixMessageToVY(core::CoreInstance* inst, std::string_view json);
// A host message about to be sent as the engine record (time, id, routing, text element).
std::optional<sdk_struct::MsgStruct> vyMessageToMsgStruct(core::CoreInstance* inst, const vymodel::Message* msg);
// The platform's notice switch for received messages (through the member setting of the selected
// space); open when the platform, the setting or its key is missing.
struct MapSeams;
bool noticeSwitchOpenForMessage(core::CoreInstance* inst, const MapSeams& seams);
// (receiver, group) of a conversation; memos, notifications and announcements go to the routing
// account of the instance.
msg_map::Routing resolveRouting(const core::CoreInstance* inst, int32_t convType, std::string_view convId);
// The remind inputs of the stored conversation row: only with an engine signed in and a non-blank
// conversation id; none otherwise or when the row cannot be read.
std::optional<msg_map::ConvRemindSnap> lookupLocalConvRemind(core::CoreInstance* inst, int32_t convType,
                                                             std::string_view convId);
// The remind inputs shared by every message of a page: none for a page of no message, else one
// read of the conversation row (lookupLocalConvRemind).
std::optional<msg_map::ConvRemindSnap> orderListRemind(core::CoreInstance* inst, int32_t convType,
                                                       std::string_view convId, size_t count);

}  // namespace pc::api_impl::msg_send
