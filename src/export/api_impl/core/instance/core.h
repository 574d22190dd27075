// The object behind the call interface: every host operation is a method of Core and reaches the
// slot's state through `inst`. Cores are shared: the manager holds them while their slot is
// registered, and every call or task that took one keeps it alive until it ends.
#pragma once

#include <memory>
#include <string>

#include "export/api_impl/core/instance/account_change_call_names.h"
#include "export/api_impl/core/instance/conv_call_names.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/core/instance/friend_call_names.h"
#include "export/api_impl/core/instance/group_call_names.h"
#include "export/api_impl/core/instance/host_device_call_names.h"
#include "export/api_impl/core/instance/invite_space_call_names.h"
#include "export/api_impl/core/instance/msg_op_call_names.h"
#include "export/api_impl/core/instance/space_member_call_names.h"
#include "export/api_intf/instance_log.h"
#include "export/api_model/default_core.h"

namespace pc::api_impl::core {

class Core : public api_intf::DefaultCore, public api_intf::InstanceLog, public std::enable_shared_from_this<Core> {
 public:
  // `inst` may be null only for cores built by tests of the no-instance paths.
  explicit Core(CoreInstancePtr inst);

  // The instance, or null.
  const CoreInstancePtr& Inst() const { return inst_; }
  // "0x" + lower-case hex, unique in the process and never handed to a later core.
  const std::string& PtrText() const { return ptrText_; }

  // ---- call interface ----
  void SetListener(std::shared_ptr<api_intf::IntfListener> listener) override;
  void RemoveListener() override;
  std::string CheckOpenMoreSync(const std::string& params, const std::string& operationId) override;
  // App-version and push-registration calls: answered by their areas once linked (app_calls.h).
  void AppGetLastVersion(const std::string& params, const std::string& operationId,
                         api_intf::RltCallbackPtr callback) override;
  void AppAckUpdatePrompt(const std::string& params, const std::string& operationId,
                          api_intf::RltCallbackPtr callback) override;
  void PushRegIdRegister(const std::string& params, const std::string& operationId,
                         api_intf::RltCallbackPtr callback) override;
  void PushRegIdUnregister(const std::string& params, const std::string& operationId,
                           api_intf::RltCallbackPtr callback) override;
  // Account calls: answered by the account area once it is linked (account_calls.h).
  void AccountFetchServerInfo(const std::string& params, const std::string& operationId,
                              api_intf::RltCallbackPtr callback) override;
  std::string AccountGetInfoSync(const std::string& params, const std::string& operationId) override;
  void AccountGetLocalRolePermissions(const std::string& params, const std::string& operationId,
                                      api_intf::RltCallbackPtr callback) override;
  // Trusted devices: answered by the account-security area once linked (account_security_calls.h).
  void AccountGetTrustDevice(const std::string& params, const std::string& operationId,
                             api_intf::RltCallbackPtr callback) override;
  void AccountGetLongTermDevice(const std::string& params, const std::string& operationId,
                                api_intf::RltCallbackPtr callback) override;
  void AccountRemoveTrustedDevice(const std::string& params, const std::string& operationId,
                                  api_intf::RltCallbackPtr callback) override;
  void KickOutAccountDevice(const std::string& params, const std::string& operationId,
                            api_intf::RltCallbackPtr callback) override;
  // Signed-in nodes, node list, folder tabs, connection state, joined spaces: answered by the
  // area that installs them at load (node_calls.h).
  void GetLoginedNodes(const std::string& params, const std::string& operationId,
                       api_intf::RltCallbackPtr callback) override;
  void SortLoginedNodes(const std::string& params, const std::string& operationId,
                        api_intf::RltCallbackPtr callback) override;
  void GetNodeList(const std::string& params, const std::string& operationId,
                   api_intf::RltCallbackPtr callback) override;
  void GetConvFolderList(const std::string& params, const std::string& operationId,
                         api_intf::RltCallbackPtr callback) override;
  std::string GetPersistentConnStatusSync(const std::string& params, const std::string& operationId) override;
  std::string GetJoinedSpaceCache(const std::string& params, const std::string& operationId) override;
  void NodeJoinedSpaceList(const std::string& params, const std::string& operationId,
                           api_intf::RltCallbackPtr callback) override;
  void SearchNodeById(const std::string& params, const std::string& operationId,
                      api_intf::RltCallbackPtr callback) override;
  // The own member face of a space and the selection of the shown space: answered by the space
  // area once linked (space_self_calls.h).
  void SpaceUpdateMemberInfo(const std::string& params, const std::string& operationId,
                             api_intf::RltCallbackPtr callback) override;
  std::string SpaceMemberModifyDefaultNickSync(const std::string& params, const std::string& operationId) override;
  std::string SetSelectSpaceId(const std::string& params, const std::string& operationId) override;
  // The own member settings of a space and the profile of another member: answered by the space
  // member area once linked (space_member_calls.h).
#define PC_SPACE_MEMBER_CALL_DECLARE(name) \
  void name(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  PC_SPACE_MEMBER_CALL_NAMES(PC_SPACE_MEMBER_CALL_DECLARE)
#undef PC_SPACE_MEMBER_CALL_DECLARE

  // Local configuration getters: answered by the area that installs them at load (config_calls.h).
  std::string GetSysConfigStrByKeySync(const std::string& params, const std::string& operationId) override;
  std::string GetRemoteConfigBoolByKeySync(const std::string& params, const std::string& operationId) override;
  std::string GetRemoteConfigStrByKeySync(const std::string& params, const std::string& operationId) override;
  std::string KvstGetSync(const std::string& params, const std::string& operationId) override;
  std::string KvstPutSync(const std::string& params, const std::string& operationId) override;
  std::string GetUrlRegExpStringSync(const std::string& params, const std::string& operationId) override;
  std::string GetSupportLanguagesSync(const std::string& params, const std::string& operationId) override;
  std::string GetAdjustedNowUnixMilliSync(const std::string& params, const std::string& operationId) override;
  std::string SetupTimeZoneSync(const std::string& params, const std::string& operationId) override;

  // Complaints and the local object upload: answered by the complaint area once linked
  // (complaint_calls.h).
  void ComplaintSubmit(const std::string& params, const std::string& operationId,
                       api_intf::RltCallbackPtr callback) override;
  void ComplaintList(const std::string& params, const std::string& operationId,
                     api_intf::RltCallbackPtr callback) override;
  void ComplaintGet(const std::string& params, const std::string& operationId,
                    api_intf::RltCallbackPtr callback) override;
  void ComplaintRevoke(const std::string& params, const std::string& operationId,
                       api_intf::RltCallbackPtr callback) override;
  void ObjectUploadLocal(const std::string& params, const std::string& operationId,
                         api_intf::RltCallbackPtr callback) override;
  // Avatars and the local object download: answered by their areas once linked (object_file_calls.h).
  void GetAvatar(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  std::string GetLocalAvatarSync(const std::string& params, const std::string& operationId) override;
  void ObjectDownloadLocal(const std::string& params, const std::string& operationId,
                           api_intf::RltCallbackPtr callback) override;
  // The avatar upload and the diagnostics upload: answered by their area once linked (upload_calls.h).
  void UploadAvatar(const std::string& params, const std::string& operationId,
                    api_intf::RltCallbackPtr callback) override;
  void UploadLatestLog(const std::string& params, const std::string& operationId,
                       api_intf::RltCallbackPtr callback) override;

  // Version comparison and time formatting: answered by the system area once linked (system_calls.h).
  void SystemVersionGreater(const std::string& params, const std::string& operationId,
                            api_intf::RltCallbackPtr callback) override;
  void SystemVersionGreaterEqual(const std::string& params, const std::string& operationId,
                                 api_intf::RltCallbackPtr callback) override;
  std::string TimeFormatSync(const std::string& params, const std::string& operationId) override;
  // Screen capture, the space announcement, jump addresses, built-in resources and the language
  // package: answered by the system area once linked (system_calls.h).
  void SystemGetAnnounce(const std::string& params, const std::string& operationId,
                         api_intf::RltCallbackPtr callback) override;
  void GetJumpUrl(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  std::string SystemGetDisplayInfosSync(const std::string& params, const std::string& operationId) override;
  std::string SystemCaptureDisplaySync(const std::string& params, const std::string& operationId) override;
  std::string SystemCheckScreenCapturePermissionSync(const std::string& params, const std::string& operationId) override;
  std::string ResGetImageDataSync(const std::string& params, const std::string& operationId) override;
  std::string ResGetThemeSync(const std::string& params, const std::string& operationId) override;
  std::string ResGetEmojiInfosSync(const std::string& params, const std::string& operationId) override;
  std::string GetLanguagePackageSync(const std::string& params, const std::string& operationId) override;

  // Sign-in calls: answered by the sign-in area once it is linked (signin_calls.h).
  void AuthLoginByPassword(const std::string& params, const std::string& operationId,
                           api_intf::RltCallbackPtr callback) override;
  void AuthLoginEmailSend(const std::string& params, const std::string& operationId,
                          api_intf::RltCallbackPtr callback) override;
  void AuthLoginEmailVerify(const std::string& params, const std::string& operationId,
                            api_intf::RltCallbackPtr callback) override;
  void AuthLoginSafeCheckSend(const std::string& params, const std::string& operationId,
                              api_intf::RltCallbackPtr callback) override;
  void AuthLoginSafeCheckVerify(const std::string& params, const std::string& operationId,
                                api_intf::RltCallbackPtr callback) override;
  void AuthResetPasswordSubmitEmail(const std::string& params, const std::string& operationId,
                                    api_intf::RltCallbackPtr callback) override;
  void Logout(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void RegisterPreCheck(const std::string& params, const std::string& operationId,
                        api_intf::RltCallbackPtr callback) override;
  void RegisterSendOtp(const std::string& params, const std::string& operationId,
                       api_intf::RltCallbackPtr callback) override;
  void RegisterEmailVerify(const std::string& params, const std::string& operationId,
                           api_intf::RltCallbackPtr callback) override;
  void AuthRegister(const std::string& params, const std::string& operationId,
                    api_intf::RltCallbackPtr callback) override;
  void ForgetPwdMarkNeedRegist(const std::string& params, const std::string& operationId,
                               api_intf::RltCallbackPtr callback) override;
  void RegisterPrepareFromForgetPwd(const std::string& params, const std::string& operationId,
                                    api_intf::RltCallbackPtr callback) override;
  void AuthMfaLoginConfirm(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaEmailSend(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaEmailVerify(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaTotpVerify(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaTrustedDeviceRequest(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaTrustedDeviceStatus(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaTrustedDeviceVerify(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaManageList(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaTotpBindStart(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaTotpBindConfirm(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaTotpUnbindStart(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaTotpUnbindConfirm(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaTotpRebindStart(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaTotpRebindConfirm(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaEmailBindStart(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaEmailBindConfirm(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaEmailConfirm(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaEmailRebindStart(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaEmailRebindConfirm(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaEmailUnbindStart(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthMfaEmailUnbindConfirm(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthVerifyPwd(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthResetPasswordStart(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void AuthResetPasswordConfirm(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  std::string AccountIsLoginSync(const std::string& params, const std::string& operationId) override;
  std::string DisConnectSync(const std::string& params, const std::string& operationId) override;

  // Message calls: answered by the message area once it is linked (message_calls.h).
  void MsgSend(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void MsgDownloadElem(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void MsgCopyFile(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void MsgCancelDownload(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void MsgCancelUpload(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  // Batch-send calls: answered by the batch-send area once it is linked (batch_send_calls.h).
  void MsgBatchSend(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void MsgBatchSendConvList(const std::string& params, const std::string& operationId,
                            api_intf::RltCallbackPtr callback) override;
  void MsgBatchSendTaskList(const std::string& params, const std::string& operationId,
                            api_intf::RltCallbackPtr callback) override;
  void MsgDeleteBatchSendTask(const std::string& params, const std::string& operationId,
                              api_intf::RltCallbackPtr callback) override;
  void MsgContinueBatchSend(const std::string& params, const std::string& operationId,
                            api_intf::RltCallbackPtr callback) override;
  // Folder page calls: answered by the folder area once it is linked (folder_page_calls.h).
  void FolderConvListPageLoad(const std::string& params, const std::string& operationId,
                              api_intf::RltCallbackPtr callback) override;
  void FolderConvListPageAction(const std::string& params, const std::string& operationId,
                                api_intf::RltCallbackPtr callback) override;
  // Custom folder settings calls: answered by the custom folder area once it is linked
  // (conv_folder_setting_calls.h).
  void GetConvFolderSetting(const std::string& params, const std::string& operationId,
                            api_intf::RltCallbackPtr callback) override;
  void ConvFolderSetShowBar(const std::string& params, const std::string& operationId,
                            api_intf::RltCallbackPtr callback) override;
  void ConvFolderSetUnread(const std::string& params, const std::string& operationId,
                           api_intf::RltCallbackPtr callback) override;
  void ConvFolderUpsert(const std::string& params, const std::string& operationId,
                        api_intf::RltCallbackPtr callback) override;
  void ConvFolderDelete(const std::string& params, const std::string& operationId,
                        api_intf::RltCallbackPtr callback) override;
  void ConvFolderSort(const std::string& params, const std::string& operationId,
                      api_intf::RltCallbackPtr callback) override;
  void ConvFolderSetPin(const std::string& params, const std::string& operationId,
                        api_intf::RltCallbackPtr callback) override;
  // Translation calls: answered by the translation area once it is linked (translate_calls.h).
  void MsgTrGetSelfSendLang(const std::string& params, const std::string& operationId,
                            api_intf::RltCallbackPtr callback) override;
  void MsgTrSendText(const std::string& params, const std::string& operationId,
                     api_intf::RltCallbackPtr callback) override;
  void MsgTranslate(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  // Local search calls: answered by the search area once it is linked (search_calls.h).
  void SearchLocal(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void SearchLocalFrdAndGrpConv(const std::string& params, const std::string& operationId,
                                api_intf::RltCallbackPtr callback) override;
  void MsgSearchLocal(const std::string& params, const std::string& operationId,
                      api_intf::RltCallbackPtr callback) override;

  // Ordered history calls: answered by the history area once it is linked (history_calls.h).
  void MsgGetOrderOldMsgList(const std::string& params, const std::string& operationId,
                             api_intf::RltCallbackPtr callback) override;
  void MsgGetOrderNewMsgList(const std::string& params, const std::string& operationId,
                             api_intf::RltCallbackPtr callback) override;
  void MsgGetOrderMidMsgList(const std::string& params, const std::string& operationId,
                             api_intf::RltCallbackPtr callback) override;

  // Group calls: answered by the group area once it is linked (group_calls.h).
#define PC_GROUP_CALL_DECLARE(name) \
  void name(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  PC_GROUP_CALL_NAMES(PC_GROUP_CALL_DECLARE)
  // Invite codes, QR addresses, links and space membership: answered by their areas once linked
  // (invite_space_calls.h).
  PC_INVITE_SPACE_CALL_NAMES(PC_GROUP_CALL_DECLARE)
  std::string CheckQrcodeUrlSync(const std::string& params, const std::string& operationId) override;
  // Single-conversation calls and the open-conversation switch: answered by the conversation area
  // once linked (conv_calls.h).
  PC_CONV_CALL_NAMES(PC_GROUP_CALL_DECLARE)
  PC_CONV_EXT_CALL_NAMES(PC_GROUP_CALL_DECLARE)
  PC_CONV_TRANSLATE_CALL_NAMES(PC_GROUP_CALL_DECLARE)
  std::string ConvSetActiveSync(const std::string& params, const std::string& operationId) override;
  // E-mail change, password change and account deletion: answered by the account-change area once
  // linked (account_change_calls.h).
  PC_ACCOUNT_CHANGE_CALL_NAMES(PC_GROUP_CALL_DECLARE)
  // Message get, delete, revoke, forward, collect, clean, folder info and read receipts: answered by
  // the message operations area once linked (message_calls.h).
  PC_MSG_OP_CALL_NAMES(PC_GROUP_CALL_DECLARE)
  // Host-directed requests and the account, device and friend calls: answered by their areas once
  // linked (host_device_calls.h).
  PC_HOST_DEVICE_CALL_NAMES(PC_GROUP_CALL_DECLARE)
  // The friend list window and the friend calls: answered by the friend area once linked
  // (friend_calls.h).
  PC_FRIEND_CALL_NAMES(PC_GROUP_CALL_DECLARE)
#undef PC_GROUP_CALL_DECLARE
#define PC_HOST_DEVICE_SYNC_DECLARE(name) \
  std::string name(const std::string& params, const std::string& operationId) override;
  PC_HOST_DEVICE_SYNC_CALL_NAMES(PC_HOST_DEVICE_SYNC_DECLARE)
#undef PC_HOST_DEVICE_SYNC_DECLARE

  // Administration console routes, term-entry snapshot and blacklists: answered by their areas once
  // linked (admin_calls.h).
#define PC_ADMIN_ROUTE(name, method, path) \
  void name(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
#include "export/api_impl/core/instance/admin_routes.def"
  void SearchBlackList(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) override;
  void GetBlackListMemberCount(const std::string& params, const std::string& operationId,
                               api_intf::RltCallbackPtr callback) override;
  void AddBlackListMember(const std::string& params, const std::string& operationId,
                          api_intf::RltCallbackPtr callback) override;
  void RemoveBlackListMember(const std::string& params, const std::string& operationId,
                             api_intf::RltCallbackPtr callback) override;
  std::string TermEntrySnapshotSync(const std::string& params, const std::string& operationId) override;

  // Drafts and text splitting: answered by the message areas once linked (message_sync_calls.h).
  std::string MsgCreateTextSync(const std::string& params, const std::string& operationId) override;
  std::string MsgCreateReferenceSync(const std::string& params, const std::string& operationId) override;
  std::string MsgCreateImageSync(const std::string& params, const std::string& operationId) override;
  std::string MsgCreateVideoSync(const std::string& params, const std::string& operationId) override;
  std::string MsgCreateSoundSync(const std::string& params, const std::string& operationId) override;
  std::string MsgCreateFileSync(const std::string& params, const std::string& operationId) override;
  std::string MsgCreateFolderSync(const std::string& params, const std::string& operationId) override;
  std::string MsgCreateLocationSync(const std::string& params, const std::string& operationId) override;
  std::string MsgCreateForwardSync(const std::string& params, const std::string& operationId) override;
  std::string MsgSplitMsgTextSync(const std::string& params, const std::string& operationId) override;
  std::string MsgGetMaxSplitTextLenSync(const std::string& params, const std::string& operationId) override;
  std::string MsgGetUploadProgressSync(const std::string& params, const std::string& operationId) override;
  std::string MsgGetDownLoadProgressSync(const std::string& params, const std::string& operationId) override;
  std::string MsgGetIsSavingAsSync(const std::string& params, const std::string& operationId) override;
  // The context menus of a conversation and of a message: answered by their areas once linked
  // (operate_menu_calls.h).
  std::string ConvGetOperateListSync(const std::string& params, const std::string& operationId) override;
  std::string MsgGetOperateListSync(const std::string& params, const std::string& operationId) override;

  // ---- boundary log records ----
  bool WriteInstanceLog(vylog::Level level, std::string_view operationId, std::string_view msg) const override;
  bool WriteInstanceLogDeferred(vylog::Level level, std::string_view operationId,
                                std::function<std::string()>& make) const override;

  // Takes the host listener of `from` when it has one.
  void inheritAppListenerFrom(const Core* from);

  // Instance lines; without an instance the process form (LogE then without the stack).
  template <class... A>
  void LogI(std::string_view tid, std::string_view module, LogFormat format, const A&... args) const {
    core::LogI(inst_.get(), tid, module, format, args...);
  }
  template <class... A>
  void LogW(std::string_view tid, std::string_view module, LogFormat format, const A&... args) const {
    core::LogW(inst_.get(), tid, module, format, args...);
  }
  template <class... A>
  void LogD(std::string_view tid, std::string_view module, LogFormat format, const A&... args) const {
    core::LogD(inst_.get(), tid, module, format, args...);
  }
  template <class... A>
  void LogE(std::string_view tid, std::string_view module, LogFormat format, const A&... args) const {
    if (inst_) return core::LogE(inst_.get(), tid, module, format, args...);
    core::LogEPlain(nullptr, tid, module, format, args...);
  }

 private:
  CoreInstancePtr inst_;
  std::string ptrText_;
};
using CorePtr = std::shared_ptr<Core>;

// The core's instance, or null for no core.
inline CoreInstance* InstOf(const Core* c) { return c ? c->Inst().get() : nullptr; }

// NewCore(configuration or none): never fails.
CorePtr NewCore(CoreCfgPtr cfg);
// Eight lower-case hex digits of the low 32 bits of the Unix time in nanoseconds.
std::string genCoreInstanceID();
std::string formatCoreInstanceID(uint64_t unixNanos);

// Every other registered core, for SetListener's fan-out; installed by the manager.
using CoreSnapshotSource = std::vector<CorePtr> (*)();
void SetCoreSnapshotSource(CoreSnapshotSource source);
// Releases the events held for background slots once a listener is (re)set; installed by the
// host-listener area.
using PendingSlotEventsFlusher = void (*)();
void SetPendingSlotEventsFlusher(PendingSlotEventsFlusher flusher);
// Delivers an instance's events raised before its first listener once it adopts one; installed
// by the host-listener area.
using HeldInstanceEventsReleaser = void (*)(const CoreInstancePtr& inst);
void SetHeldInstanceEventsReleaser(HeldInstanceEventsReleaser releaser);

}  // namespace pc::api_impl::core
