/*
 * Stores the notice handlers of other areas in one process-wide struct guarded by a mutex. Readers
 * get a copy and call it without the lock, so a handler may take long or install seams itself.
 * Sync watermarks are passed on from here as well.
 */
#include "export/api_impl/core/platform_notice/notice_seams.h"

namespace pc::api_impl::platform_notice {
namespace detail {

std::mutex& noticeSeamsMu() {
  static auto* mu = new std::mutex();  // reached from notice tasks that may run during process exit
  return *mu;
}

// Callers must hold noticeSeamsMu for as long as they use the reference.
NoticeSeams& noticeSeamsState() {
  static auto* s = new NoticeSeams();
  return *s;
}

}  // namespace detail

NoticeSeams installedNoticeSeams() {
  std::lock_guard lock(detail::noticeSeamsMu());
  return detail::noticeSeamsState();
}

void resetNoticeSeams() {
  std::lock_guard lock(detail::noticeSeamsMu());
  detail::noticeSeamsState() = NoticeSeams{};
}

void handleSyncWatermark(const CoreInstancePtr& inst, const std::string& payload, uint64_t arrival) {
  if (!inst) return;
  std::function<void(const CoreInstancePtr&, const std::string&, uint64_t)> fn;
  {
    // Only the copy is made under the lock; the receiver runs after this block has released it.
    std::lock_guard lock(detail::noticeSeamsMu());
    fn = detail::noticeSeamsState().handleSyncWatermark;
  }
  if (fn) return fn(inst, payload, arrival);
  inst->LogI("", "platform_notice", "sync watermark not applied, no receiver installed payloadBytes=%v",
             payload.size());
}

}  // namespace pc::api_impl::platform_notice
