/*
 * Wires this module's handlers into slots that other modules own, so the notice chain and the
 * watermark code can call them without including their headers. Each slot is named by a member
 * pointer and filled with a callable. Install has to run before the first notice or sync that
 * should reach these handlers.
 */
#include "export/api_impl/space/notice/install.h"

#include "export/api_impl/conv/watermark/watermark_seams.h"
#include "export/api_impl/core/platform_notice/notice_seams.h"
#include "export/api_impl/space/notice/role_mark_list.h"
#include "export/api_impl/space/notice/space_notify.h"

namespace pc::api_impl::space_notice {

void Install() {
  using platform_notice::NoticeHandler;
  using platform_notice::NoticeSeams;
  platform_notice::installNoticeSeam(&NoticeSeams::tryHandleRoleMarkListNotify,
                                     NoticeHandler(&tryHandleRoleMarkListNotify));
  platform_notice::installNoticeSeam(&NoticeSeams::tryHandleSpacePlatformNotify,
                                     NoticeHandler(&tryHandleSpacePlatformNotify));
  platform_notice::installNoticeSeam(&NoticeSeams::tryHandleObjectProviderNotify,
                                     NoticeHandler(&tryHandleObjectProviderNotify));
  // The slot passes std::string arguments; the std::function wrapper converts them to the
  // string_view parameters of refreshRoleMarkList.
  conv_watermark::installWatermarkSeam(
      &conv_watermark::WatermarkSeams::refreshRoleMarkList,
      std::function<errs::Error(const ccontext::ContextPtr&, const core::CoreInstancePtr&, const std::string&,
                                const std::string&, const std::string&)>(&refreshRoleMarkList));
}

}  // namespace pc::api_impl::space_notice
