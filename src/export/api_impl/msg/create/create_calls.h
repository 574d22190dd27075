// The nine synchronous draft calls. Each answers the draft as JSON, a refusal as {"error": text},
// and "{}" when the answer cannot be encoded.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"

namespace pc::api_impl::msg_create {

// Drafts are covers of at most this many bytes.
inline constexpr int64_t kVideoCoverMaxBytes = 10240;

std::string MsgCreateTextSync(core::Core& c, const std::string& params, const std::string& tId);
std::string MsgCreateReferenceSync(core::Core& c, const std::string& params, const std::string& tId);
std::string MsgCreateImageSync(core::Core& c, const std::string& params, const std::string& tId);
std::string MsgCreateVideoSync(core::Core& c, const std::string& params, const std::string& tId);
std::string MsgCreateSoundSync(core::Core& c, const std::string& params, const std::string& tId);
std::string MsgCreateFileSync(core::Core& c, const std::string& params, const std::string& tId);
std::string MsgCreateFolderSync(core::Core& c, const std::string& params, const std::string& tId);
std::string MsgCreateLocationSync(core::Core& c, const std::string& params, const std::string& tId);
std::string MsgCreateForwardSync(core::Core& c, const std::string& params, const std::string& tId);

}  // namespace pc::api_impl::msg_create
