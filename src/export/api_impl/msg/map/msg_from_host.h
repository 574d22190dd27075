// A host message about to be sent, as the engine record the send pipeline takes. Media, location,
// custom and folder elements are filled by the send road itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/message.h"
#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::msg_map {

struct EngineMapInput {
  std::string loginUserId;
  bool hasInstance = false;
  std::string routingAccountId;
  int64_t nowMs = 0;                        // the server-adjusted clock, used without a host time
  std::function<std::string()> newMsgId;    // for a message without id
};

std::optional<sdk_struct::MsgStruct> vyMessageToMsgStruct(const vymodel::Message* msg, const EngineMapInput& in);

// The engine text element of a host one, with one level of quoting.
sdk_struct::TextElem engineTextElemOf(const vymodel::TextElem& in);

// The accounts a host message mentions: its comma-separated list, each part trimmed, blanks
// dropped, each account once in first-seen order.
std::vector<std::string> splitAtUserList(std::string_view list);

}  // namespace pc::api_impl::msg_map
