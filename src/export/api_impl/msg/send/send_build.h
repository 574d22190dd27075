// The engine record of a host message about to be sent: made by the engine's constructor for its
// kind, then completed from the host message (time, id, sender, conversation, space, routing,
// nickname, extensions, text and mentions).
#pragma once

#include <expected>
#include <string_view>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/msg/map/msg_rules.h"
#include "pkg/ccontext/context.h"
#include "sdk_struct/msg_struct.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_send {

// 50103 without instance, message or engine session; 50110 when the kind's input is missing; the
// constructor's error unchanged.
std::expected<sdk_struct::MsgStruct, errs::Error> buildSendMsgStruct(const ccontext::ContextPtr& ctx,
                                                                     core::CoreInstance* inst,
                                                                     const vymodel::Message* msg);

void applyVYMessageMeta(sdk_struct::MsgStruct& rec, core::CoreInstance& inst, const vymodel::Message& msg,
                        const msg_map::Routing& routing);
void applyVYMessageTextFields(sdk_struct::MsgStruct& rec, const vymodel::Message& msg);
void applyVYMessageAtUserList(sdk_struct::MsgStruct& rec, const vymodel::Message& msg);

}  // namespace pc::api_impl::msg_send
