/*
 * Hands this area's functions to the core's registration points. The snapshot call and the notice
 * handler are placed by member pointer, so each lands in the slot named here; the watermark sync
 * has a setter of its own and needs no slot name.
 */
#include "export/api_impl/node_admin/term_entry/install.h"

#include "export/api_impl/core/instance/admin_calls.h"
#include "export/api_impl/core/platform_notice/notice_seams.h"
#include "export/api_impl/core/runtime/term_entry_seam.h"
#include "export/api_impl/node_admin/term_entry/term_entry_snapshot.h"
#include "export/api_impl/node_admin/term_entry/term_entry_sync.h"

namespace pc::api_impl::term_entry {

void Install() {
  core::SetAdminCall(&core::AdminCalls::TermEntrySnapshotSync, core::AdminCalls::Sync(&termEntrySnapshotSync));
  platform_notice::installNoticeSeam(&platform_notice::NoticeSeams::tryHandleTermEntryChangedNotify,
                                     platform_notice::NoticeHandler(&tryHandleTermEntryChangedNotify));
  engine_runtime::installTermEntryWatermarkSync(&syncTermEntryFromWatermark);
}

}  // namespace pc::api_impl::term_entry
