/*
 * Points the platform notices' handleSyncWatermark seam at this package's handler, wrapped in a
 * std::function that spells out the handler's parameters: instance, string and uint64_t.
 */
#include "export/api_impl/conv/watermark/install.h"

#include "export/api_impl/conv/watermark/conv_sync_watermark.h"
#include "export/api_impl/core/platform_notice/notice_seams.h"

namespace pc::api_impl::conv_watermark {

void Install() {
  platform_notice::installNoticeSeam(
      &platform_notice::NoticeSeams::handleSyncWatermark,
      std::function<void(const core::CoreInstancePtr&, const std::string&, uint64_t)>(&handleSyncWatermark));
}

}  // namespace pc::api_impl::conv_watermark
