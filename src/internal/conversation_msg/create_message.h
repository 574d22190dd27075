// What the message builders share: the first usable identifier, and the checks of the local files
// a message is built from.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "pkg/ccontext/context.h"
#include "sdk_struct/msg_struct.h"
#include "tools/errs/errs.h"

namespace pc::conversation_msg {

class Conversation;

// The most users one at-text message may mention.
inline constexpr size_t kMaxAtUsers = 10;

// A message with the basic fields of an outgoing one (initBasicInfo, from a user) and the type.
std::expected<sdk_struct::MsgStruct, errs::Error> newOutgoingMessage(const Conversation& conv,
                                                                     const ccontext::ContextPtr& ctx,
                                                                     int32_t contentType);

// The first text that is not blank, trimmed; empty when there is none.
std::string firstNonEmptyStr(std::initializer_list<std::string_view> texts);

// `relative` (leading slashes ignored) inside `dataDir`, normalised; 10002 "path outside data
// directory" when the result is not strictly inside it.
std::expected<std::string, errs::Error> pathInsideDataDir(std::string_view dataDir, std::string_view relative);

// The file's size in bytes, or the file system's error.
std::expected<int64_t, errs::Error> localFileSize(const std::string& path);

// The extension of the path's last element without its dot, in its own case; empty without one.
std::string fileExtensionOf(std::string_view path);

}  // namespace pc::conversation_msg
