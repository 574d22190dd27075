// Cutting a long text into pieces the host sends as separate messages, and the two synchronous
// calls that expose it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/instance/core.h"

namespace pc::api_impl::msg_text {

// Pieces hold at most this many UTF-16 code units (one more when the last character needs two).
inline constexpr int64_t kMaxSplitTextUnits = 3000;

// The text in order, each piece closed as soon as it reaches `limit` UTF-16 units; characters are
// never cut. Every piece carries the whole mention list and an empty at-user list. A limit below 1
// is the default limit.
std::vector<vymodel::SplitMsgTextInfo> splitLongText(std::string_view text, const std::string& mentions,
                                                     int64_t limit);

// {"params": {"text", "atAccountInfoList"}} -> the list of pieces; [] without "params".
std::string MsgSplitMsgTextSync(core::Core& c, const std::string& params, const std::string& tId);
// The number 3000.
std::string MsgGetMaxSplitTextLenSync(core::Core& c, const std::string& params, const std::string& tId);

}  // namespace pc::api_impl::msg_text
