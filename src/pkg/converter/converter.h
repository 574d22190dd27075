// Conversions between the wire message, the engine record and the local message row.
#pragma once

#include <optional>
#include <string_view>

#include "pkg/db/model_struct/local_chat_log.h"
#include "protocol/sdkws/sdkws.h"
#include "sdk_struct/msg_struct.h"
#include "tools/errs/errs.h"

namespace pc::ccontext {
class Context;
}

namespace pc::converter {

using Ctx = const ccontext::Context*;

// Decodes Content into the element of the content type (attached even when decoding fails, with
// what was read) and AttachedInfo into AttachedInfoElem (a bad text is logged, not returned), then
// empties Content. Returns the element's decode error.
errs::Error PopulateMsgStructByContentType(sdk_struct::MsgStruct& msg, Ctx ctx = nullptr);
// The same from a content text held elsewhere; msg.Content is left empty.
errs::Error PopulateMsgStructFromContent(sdk_struct::MsgStruct& msg, const std::string& content, Ctx ctx = nullptr);

// A new row: storage form of the content, the group as receiver of group messages, the attached
// information as JSON ("null" when absent). Space and conversation are left to the caller.
model_struct::LocalChatLog MsgStructToLocalChatLog(const sdk_struct::MsgStruct& msg);
std::optional<model_struct::LocalChatLog> MsgStructToLocalChatLog(const sdk_struct::MsgStruct* msg);

// Decrypts `msg` in place with the override (the conversation's hash share, or empty) and builds a
// new record; a failed decryption is logged and leaves empty content. The content is not decoded.
sdk_struct::MsgStruct MsgDataToMsgStruct(protocol::sdkws::MsgData& msg, std::string_view override, Ctx ctx = nullptr);
std::optional<sdk_struct::MsgStruct> MsgDataToMsgStruct(protocol::sdkws::MsgData* msg, std::string_view override,
                                                        Ctx ctx = nullptr);

// The conversation engine's own conversions.

// Decrypts in place as MsgDataToMsgStruct does and builds a new row: status below 4 becomes 2, the
// group becomes the receiver of group messages; space, conversation and LocalEx stay empty.
model_struct::LocalChatLog MsgDataToLocalChatLog(protocol::sdkws::MsgData& msg, std::string_view override,
                                                 Ctx ctx = nullptr);
std::optional<model_struct::LocalChatLog> MsgDataToLocalChatLog(protocol::sdkws::MsgData* msg,
                                                                std::string_view override, Ctx ctx = nullptr);

// A new record with decoded content (a decode failure is logged as "Parsing data error").
sdk_struct::MsgStruct LocalChatLogToMsgStruct(const model_struct::LocalChatLog& row, Ctx ctx = nullptr);
// The same, taking the row's texts over instead of copying them.
sdk_struct::MsgStruct LocalChatLogToMsgStruct(model_struct::LocalChatLog&& row, Ctx ctx = nullptr);
std::optional<sdk_struct::MsgStruct> LocalChatLogToMsgStruct(const model_struct::LocalChatLog* row,
                                                             Ctx ctx = nullptr);

}  // namespace pc::converter
