#include "export/api_impl/conv/custom_folder/install.h"

#include "export/api_impl/conv/custom_folder/conversation_notices.h"
#include "export/api_impl/conv/custom_folder/folder_calls.h"
#include "export/api_impl/conv/custom_folder/folder_sync.h"
#include "export/api_impl/conv/custom_folder/folder_views.h"
#include "export/api_impl/conv/folder/folder_page_seams.h"
#include "export/api_impl/conv/unread_reports/folder_unread.h"
#include "export/api_impl/conv/unread_reports/space_unread_report.h"
#include "export/api_impl/conv/watermark/watermark_seams.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/instance/conv_folder_setting_calls.h"
#include "export/api_impl/core/ops/node_ops.h"
#include "export/api_impl/core/platform_notice/notice_seams.h"

namespace pc::api_impl::conv_custom_folder {

void Install() {
  core::ConvFolderSettingCalls calls;
  calls.getSetting = &GetConvFolderSetting;
  calls.setShowBar = &ConvFolderSetShowBar;
  calls.setUnread = &ConvFolderSetUnread;
  calls.upsert = &ConvFolderUpsert;
  calls.remove = &ConvFolderDelete;
  calls.sort = &ConvFolderSort;
  calls.setPin = &ConvFolderSetPin;
  core::SetConvFolderSettingCalls(std::move(calls));

  // The folder list runs on a task bound to the call's space; the instance is shared and
  // mutable behind the list's read-only view.
  core_ops::SetFolderTabsSource([](const core::CoreInstance& inst) {
    auto& mutableInst = const_cast<core::CoreInstance&>(inst);
    return visibleCustomFolderTabs(mutableInst, guard::instCtx(&inst, ""));
  });
  core_ops::SetBadgeUnreadSource([](const core::CoreInstance& inst) { return unread_reports::currentSpaceBadgeUnread(&inst); });

  conv_folder::CustomFolderSteps steps;
  steps.fanout = &fanoutCustomFolderChanges;
  steps.page = &customFolderPage;
  conv_folder::setCustomFolderSteps(std::move(steps));

  unread_reports::SetCustomFolderUnreadReporter(&reportCustomFolderUnread);

  conv_watermark::installWatermarkSeam(&conv_watermark::WatermarkSeams::syncConvFolderFromWatermark,
                                       std::function<void(const core::CoreInstancePtr&, int64_t)>(
                                           &syncConvFolderFromWatermark));
  platform_notice::installNoticeSeam(&platform_notice::NoticeSeams::tryHandleConversationPlatformNotify,
                                     platform_notice::NoticeHandler(&tryHandleConversationPlatformNotify));
}

}  // namespace pc::api_impl::conv_custom_folder
