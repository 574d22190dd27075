/*
 * Decodes each logged frame anew when asked, so the list and the wait share one test of what
 * counts as a background report and keep no state of their own.
 */
#include "tools/devnode/wss_background.h"

#include "protocol/runtime/codec.h"
#include "protocol/sdkws/sdkws.h"

namespace pc::devnode {

std::optional<bool> BackgroundStateOf(const FrameRecord& frame) {
  if (!frame.req || frame.req->ReqIdentifier != interaction::ReqIdSetBackground) return std::nullopt;
  protocol::sdkws::SetAppBackgroundStatusReq req;
  // Unmarshal gives a true value on failure, so a 2004 frame with unreadable Data counts as no
  // report.
  if (protocol::Unmarshal(frame.req->Data, req)) return std::nullopt;
  return req.IsBackground;
}

std::vector<bool> BackgroundReports(const WssLog& log) {
  std::vector<bool> out;
  for (const auto& f : log.Frames()) {
    if (auto state = BackgroundStateOf(f)) out.push_back(*state);
  }
  return out;
}

std::optional<FrameRecord> WaitForBackgroundReport(const WssLog& log, bool isBackground, size_t from,
                                                   WssLog::Limit limit) {
  return log.WaitForFrame(
      interaction::ReqIdSetBackground,
      [isBackground](const FrameRecord& f) { return BackgroundStateOf(f) == std::optional<bool>(isBackground); }, from,
      limit);
}

}  // namespace pc::devnode
