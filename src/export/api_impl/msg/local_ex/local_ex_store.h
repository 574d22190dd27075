// A message's stored local extension: read as it is stored, and changed in place. A change runs as
// one store operation (read, change, write, with the conversation preview's copy), so the download
// path, transfer sessions, read flags, translation and prompt written by different tasks for one
// message never erase each other; keys the record does not know (the engine's revoke time) stay.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_local_ex {

// The stored text; "" without a session, for a blank conversation or message id, or when the
// message cannot be found.
std::string loadStoredLocalEx(core::CoreInstance* inst, std::string_view tId, int32_t convType,
                              std::string_view convId, std::string_view msgId);

using LocalExEdit = std::function<void(msg_ex::VYMessageEx&)>;
// Applies `edit` to the decoded record (a message without a usable stored record starts from its
// element type) and stores the result. Nothing happens without instance, session, edit or ids.
errs::Error mutateMessageLocalEx(core::CoreInstance* inst, std::string_view tId, const vymodel::Message& msg,
                                 const LocalExEdit& edit);

}  // namespace pc::api_impl::msg_local_ex
