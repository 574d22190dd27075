// One stored message in host form, by conversation and client message id, looked up in the space
// bound to the calling task.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "internal/conversation_msg/conv_lookups.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_create {

// 50103 without instance or engine session; 50110 for a blank conversation id or an empty message
// id; 50121 when the message is not stored. A stored message that the host never sees answers none
// without error.
std::expected<std::optional<vymodel::Message>, errs::Error> lookupLocalMessage(core::CoreInstance* inst,
                                                                              const std::string& nodeId,
                                                                              int32_t convType,
                                                                              const std::string& convId,
                                                                              const std::string& msgId);

// The engine's answer to such a lookup in host form: the first message of the first result group
// (its space taken from the group when it has none); none when hidden; 50121 when there is none.
std::expected<std::optional<vymodel::Message>, errs::Error> lookedUpMessage(
    core::CoreInstance* inst, const conversation_msg::FindMessageListCallback& found, const std::string& nodeId,
    int32_t convType, const std::string& convId);

}  // namespace pc::api_impl::msg_create
