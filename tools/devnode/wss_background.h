// The background states a client reported over the long connection (request 2004), decoded from
// the frames the listener logged.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "tools/devnode/wss_log.h"

namespace pc::devnode {

// IsBackground of a decoded 2004 request frame; none for any other frame.
std::optional<bool> BackgroundStateOf(const FrameRecord& frame);
// Every reported state, in arrival order.
std::vector<bool> BackgroundReports(const WssLog& log);
// The first 2004 frame at index `from` or later of Frames() that reports `isBackground`.
std::optional<FrameRecord> WaitForBackgroundReport(const WssLog& log, bool isBackground, size_t from = 0,
                                                   WssLog::Limit limit = WssLog::kDefaultLimit);

}  // namespace pc::devnode
