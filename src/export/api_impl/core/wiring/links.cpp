// Links between areas that must hold from the moment the library loads (atomic holders only; links
// to holders that are plain globals are made by InitAppCfg).
#include <cstdlib>
#include <mutex>

#include "compat/clientlogsts/start.h"
#include "export/api_impl/account/changes/install.h"
#include "export/api_impl/account/device/install.h"
#include "export/api_impl/account/security/install.h"
#include "export/api_impl/auth/signin/signin_calls.h"
#include "export/api_impl/core/instance/account/account_calls_install.h"
#include "export/api_impl/core/ops/install.h"
#include "export/api_impl/core/platform_notice/platform_notify.h"
#include "export/api_impl/core/push_register/push_ops.h"
#include "export/api_impl/listener/host/registrar/registrar.h"
#include "export/api_impl/msg/batch_send/batch_send_calls.h"
#include "export/api_impl/msg/history/order_calls.h"
#include "export/api_impl/msg/ops/msg_ops.h"
#include "export/api_impl/msg/search/search_calls.h"
#include "export/api_impl/msg/translate/translate_calls.h"
#include "export/api_impl/node_admin/config_getters/install.h"
#include "export/api_impl/node_admin/host_requests/install.h"
#include "export/api_impl/node_admin/system_calls/install.h"
#include "export/api_impl/node_admin/console/install.h"
#include "export/api_impl/node_admin/app_version/app_version_ops.h"
#include "export/api_impl/media/avatar_cache/install.h"
#include "export/api_impl/node_admin/blacklist/install.h"
#include "export/api_impl/conv/custom_folder/install.h"
#include "export/api_impl/node_admin/complaint/install.h"
#include "export/api_impl/conv/events/install.h"
#include "export/api_impl/conv/ext/install.h"
#include "export/api_impl/conv/folder/install.h"
#include "export/api_impl/conv/ops/install.h"
#include "export/api_impl/conv/sender/install.h"
#include "export/api_impl/conv/watermark/install.h"
#include "export/api_impl/conv/watermark/watermark_seams.h"
#include "export/api_impl/conv/translate/install.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/space/joined/space_edits.h"
#include "export/api_impl/core/runtime/exit_stop.h"
#include "export/api_impl/core/runtime/install.h"
#include "export/api_impl/grp/calls/install.h"
#include "export/api_impl/grp/conv/group_conv_seams.h"
#include "export/api_impl/grp/extra_calls/install.h"
#include "export/api_impl/grp/notice/group_notice.h"
#include "export/api_impl/grp/profile_calls/install.h"
#include "export/api_impl/grp/relation/group_relation.h"
#include "export/api_impl/space/invite_links/install.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "export/api_impl/media/log_upload/upload_calls.h"
#include "export/api_impl/auth/logined_nodes/app_event.h"
#include "export/api_impl/msg/create/install.h"
#include "export/api_impl/msg/history/history_seams.h"
#include "export/api_impl/msg/recv_translate/install.h"
#include "export/api_impl/media/chunk_upload/install.h"
#include "export/api_impl/media/object_download/install.h"
#include "export/api_impl/media/folder_zip/folder_zip.h"
#include "export/api_impl/frd/calls/install.h"
#include "export/api_impl/media/cas_import/install.h"
#include "export/api_impl/msg/elem_download/install.h"
#include "export/api_impl/msg/send/install.h"
#include "export/api_impl/msg/upload/media_seams.h"
#include "export/api_impl/media/object_local_download/install.h"
#include "export/api_impl/media/object_providers/install.h"
#include "export/api_impl/conv/operate_menu/install.h"
#include "export/api_impl/media/object_providers/provider_cache.h"
#include "export/api_impl/msg/transfer/install.h"
#include "export/api_impl/msg/peer_read/group_watermark.h"
#include "export/api_impl/core/push_register/push_pass.h"
#include "export/api_impl/frd/relation_cache/install.h"
#include "export/api_impl/auth/signin/login_commit.h"
#include "export/api_impl/space/backfill/space_backfill.h"
#include "export/api_impl/space/calls/install.h"
#include "export/api_impl/space/notice/install.h"
#include "export/api_impl/space/face/install.h"
#include "export/api_impl/space/face/space_face.h"
#include "export/api_impl/space/member_setting/install.h"
#include "export/api_impl/core/startup/neighbours.h"
#include "export/api_impl/node_admin/term_entry/install.h"
#include "export/api_impl/conv/unread_reports/install.h"
#include "pkg/executor/executor.h"
#include "vylog/biz/serial_queue.h"

namespace pc::api_impl::wiring {
namespace {

// The host calls of the account, sign-in and node packages, installed before the links below (the
// order the library kept when each package installed its own calls at load).
void InstallFirstHostCalls() {
  account_changes::Install();
  account_device::InstallAccountDeviceCalls();
  account_security::InstallAccountSecurityCalls();
  signin::InstallSignInCalls();
  core::InstallAccountCalls();
  core_ops::InstallNodeCalls();
  platform_notice::Install();
  push_register::InstallPushRegisterCalls();
}

// The host listener's exports and the message and administration calls, installed after the links.
void InstallLastHostCalls() {
  listener_registrar::Install();
  batch_send::Install();
  msg_history::Install();
  msg_ops::Install();
  msg_search::Install();
  msg_translate::Install();
  app_version::InstallAppVersionCalls();
  config_getters::InstallConfigCalls();
  host_requests::InstallHostRequestCalls();
  system_calls::InstallSystemCalls();
}

[[maybe_unused]] const bool kLinked = [] {
  InstallFirstHostCalls();
  // The business log's worker runs on the process executor, beside the library's other tasks.
  biz::SetWorkerStart(&executor::Go);
  // The boundary finds the active core through the manager. Installed here, with the library's
  // other links, and not by the manager's own code: a library that links the manager for its parts
  // (the listener test library) keeps the source it installs itself.
  core_manager::InstallActiveCoreSource();
  core_manager::SetAppListenerQueueQuitter(&listener::quitAppListenerQueue);
  logined_nodes::InstallLoginedNodesEmitter();
  // The account cache reads the nickname verdict of the space from the joined-space snapshot.
  // (The seam's holder is made on first use, so it may be filled from here.)
  core::SetJoinedSpaceNickModified([](const std::string& nodeId, const std::string& accountId,
                                      const std::string& spaceId, const std::string& accountNo) {
    const auto nick = joined_space::joinedSpaceNickModified(nodeId, accountId, spaceId, accountNo);
    return core::NickModified{nick.found, nick.modified};
  });
  engine_runtime::Install();
  engine_runtime::RegisterEngineStopAtExit();
  conv_events::Install();
  // The own face of a space for the account cache, and the engine's sender fields it fills.
  conv_sender::Install();
  unread_reports::Install();
  // Sending messages, and the message mapping the runtime's events need.
  msg_send::Install();
  // Element downloads, copies, transfer cancels and the transfer questions.
  msg_transfer::Install();
  // Folders are packed into an archive before their upload.
  msg_upload::installMediaSeam(
      &msg_upload::MediaSeams::folderToZip,
      std::function<std::expected<int64_t, errs::Error>(const std::string&, const std::string&)>(
          [](const std::string& folder, const std::string& zip) { return folder_zip::folderToZip(folder, zip); }));
  // The media store: imports, re-keys and read-only marks of the send road, paths for the mapping.
  media_cas_import::Install();
  // The element download task, the object references of an element and the trust of its local
  // path for the element calls; the recording of imported paths for the send road.
  msg_elem_download::Install();
  // The group calls, and the group conversation steps the runtime's group events need.
  group_calls::Install();
  group_profile_calls::Install();
  // The group steps read the relation stored with the local group conversation.
  group_conv::installGroupConvSeam(
      &group_conv::GroupConvSeams::loadGroupRelationFromLocalConv,
      std::function<std::optional<group_conv::GroupRelationPayload>(core::CoreInstance&, const ccontext::ContextPtr&,
                                                                    const std::string&)>(
          [](core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
             const std::string& groupId) -> std::optional<group_conv::GroupRelationPayload> {
            auto loaded = group_relation::loadGroupRelationFromLocalConv(inst, ctx, groupId);
            if (!loaded.valid) return std::nullopt;
            auto& r = loaded.relation;
            return group_conv::GroupRelationPayload{std::move(r.owner), std::move(r.admins), std::move(r.setting),
                                                    std::move(r.groupNickname)};
          }));
  // Group announcements, robots, invitation codes and copies; invite codes, QR addresses and links;
  // the space directory, membership and activation calls.
  group_extra_calls::Install();
  invite_links::Install();
  space_calls::Install();
  // The administration consoles' routes, the term entries and the blacklists.
  admin_impl::Install();
  term_entry::Install();
  blacklist::Install();
  // The calls on one conversation and the open-conversation switch; the group steps' ensure of a
  // local conversation.
  conv_ops::Install();
  // The context menus of a conversation and of a message.
  operate_menu::Install();
  // The conversation settings calls (the extension record) and their family.
  conv_ext::Install();
  // The translation settings calls, and translation of received messages with MsgTranslate.
  conv_translate::Install();
  msg_recv_translate::Install();
  // Drafts, text splitting and the lookup of stored messages.
  msg_create::Install();
  conv_folder::Install();
  // The custom folders: their calls, tabs, pages and counts, and the conversation notices.
  conv_custom_folder::Install();
  // The sync watermark frames, in place of the logging stand-in of the platform notices.
  conv_watermark::Install();
  // The account code warms the node's object-store providers.
  object_providers::Install();
  // The object upload of the send road and its part plans; complaints and the host's local upload.
  file_chunk_upload::Install();
  // The host's download cancel closes the signal of the task key in the download cancel registry.
  file_object_download::Install();
  complaint::Install();
  // Avatar files for the host, and its download of an object into the local object cache.
  avatar_cache::Install();
  object_local_download::Install();
  // The avatar upload and the diagnostics upload.
  log_upload_service::Install();
  // A watermark with a new providers version refreshes them; the refresh logs its own failures and
  // the next frame tries again, and without a live token there is nothing to refresh.
  conv_watermark::installWatermarkSeam(
      &conv_watermark::WatermarkSeams::syncProvidersFromWatermark,
      std::function<void(const core::CoreInstancePtr&, int64_t)>(
          [](const core::CoreInstancePtr& inst, int64_t pvdCfgVer) {
            (void)object_providers::syncProvidersFromWatermark(inst, pvdCfgVer);
          }));
  // The relation accounts of the selected space: loaded at the engine sign-in, their show marks
  // rebuilt by the role-mark watermark, senders' names and avatars taken from history pages.
  relation_cache::Install();
  // The group link of the platform notice chain.
  group_notice::Install();
  // The role-mark, space and object-provider links of the notice chain, the role-mark fetch of the
  // watermark, and the joined-space backfill's pass.
  space_notice::Install();
  space_backfill::Install();
  // The friend list window, the single chats of friends and the friend link of the notice chain
  // (after the group link above).
  friends::Install();
  // The own member face and languages per space, and what a change of the shown space runs.
  space_face::Install();
  // The own member settings of a space and another member's profile; the message mapping's
  // notification switch reads the shown space's setting.
  space_member_setting::Install();
  // Group history pages show older own messages at least as read as newer ones.
  msg_history::installHistorySeam(
      &msg_history::HistorySeams::applyGroupPeerReadWatermark,
      msg_history::HistorySeams::PeerReadStep([](core::CoreInstance& inst, const std::string& spaceId,
                                                 int32_t convType, const std::string& convId,
                                                 std::vector<vymodel::Message>& msgs) {
        peer_read::applyGroupPeerReadWatermark(&inst, spaceId, convType, convId, msgs);
      }));
  // The sign-in commit resets the shown space through the core runtime's own rule.
  signin::LoginRuntimeSteps steps;
  // The stored "main" face goes onto the signed-in slot before the engine starts.
  steps.applyLocalMainMemberFaceToSlot = [](core::CoreInstance& inst, const std::string& nodeId,
                                            const std::string& accountId) {
    space_face::applyLocalMainMemberFaceToSlot(inst, nodeId, accountId);
  };
  steps.reclaimAccountSpace = [](core::CoreInstance& inst, const std::string& nodeId, const std::string& accountId) {
    inst.reclaimAccountSpace(nodeId, accountId);
  };
  // A sign-in or sign-out changes the node's accounts: its push registration is redone.
  steps.onPushLoginOrLogoutAccountsChanged = &push_register::onPushLoginOrLogoutAccountsChanged;
  signin::SetLoginRuntimeSteps(std::move(steps));
  startup::SetPushRegisterScheduler([](std::string_view reason) {
    // Registered with start-up's schedule, after the shared store opened and before any engine
    // starts: at exit the background checks stop before the stores they read are torn down.
    static std::once_flag exitStop;
    std::call_once(exitStop, [] {
      std::atexit([] {
        app_version::stopAppVersionChecksAtExit();
        push_register::stopPushRegisterAtExit();
      });
    });
    push_register::schedulePushDeviceRegister(reason);
  });
  startup::SetPushRegisterOnBackground(&push_register::syncPushRegisterOnBackground);
  startup::SetAppVersionNotifier(&app_version::notifyAppVersionUpdate);
  startup::SetLogShippingStarter(
      [](std::string_view productId, std::string_view appVer) { clientlogsts::Start(productId, appVer); });
  InstallLastHostCalls();
  return true;
}();

}  // namespace
}  // namespace pc::api_impl::wiring
