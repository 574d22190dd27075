// The engine record of each host message kind, made by the engine's constructor for that kind from
// the message's element, and the parts of the record that say which objects the message carries.
// Media go by their local file; a forwarded piece that was never downloaded has none and goes by
// its uploaded object ids alone.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "compat/vymodel/message.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/ccontext/context.h"
#include "sdk_struct/msg_struct.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_send {

// The constructor's record (basic fields and the element), before the message's own fields are
// applied; 50110 when the element, or a local file and uploaded ids, are missing; the constructor's
// error unchanged. `generic` maps the kinds without a constructor of their own.
std::expected<sdk_struct::MsgStruct, errs::Error> constructSendRecord(
    const ccontext::ContextPtr& ctx, const conversation_msg::Conversation& conv, const vymodel::Message& msg,
    const std::function<std::optional<sdk_struct::MsgStruct>()>& generic);

// The picture descriptions filled from the host's variants: object ids only when uploaded.
void applyPictureObjectIDs(sdk_struct::PictureElem& picture, const vymodel::ImageElem& elem);
// The message's uploaded object ids, trimmed and each once: image origin, large, thumbnail; sound;
// video, cover; file; folder.
std::vector<std::string> collectResourceObjectIds(const vymodel::Message& msg);
// The extension sent with the message (folder kind, forwarding origin, object ids) and the local
// extension it is stored with.
void applyVYMessageExFields(sdk_struct::MsgStruct& rec, const vymodel::Message& msg);

}  // namespace pc::api_impl::msg_send
