/*
 * Carries out four asynchronous requests on message files: download an element, copy a stored
 * file, cancel a download and cancel an upload. Each public call wraps its body in a closure for
 * runOnTask, which checks the guard, moves to a task and turns the returned value or error into
 * one callback answer. The bodies decode their own parameters and report failure by returning it,
 * so they never touch the callback. Download prefers a ready local file and fetches otherwise;
 * cancelling an upload may also delete the stored message.
 */
#include "export/api_impl/msg/transfer/transfer_calls.h"

#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "export/api_impl/msg/create/local_lookup.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/files/message_paths.h"
#include "export/api_impl/msg/progress/transfer_progress.h"
#include "export/api_impl/msg/upload/media_seams.h"
#include "export/api_impl/msg/upload/save_as.h"
#include "export/api_impl/msg/upload/upload_cancel.h"
#include "export/api_model/deal_rlt_callback.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_transfer {
namespace {

using Answer = std::expected<nlohmann::json, errs::Error>;

constexpr int16_t kStatusSending = 1;
constexpr int16_t kStatusSent = 2;
// Lower end of an inclusive range, 4 to 7, whose messages stay in the store when an upload is
// cancelled.
constexpr int16_t kStatusDeletedFirst = 4;
constexpr int16_t kStatusRevokedLast = 7;

errs::Error argsError() { return errcode::NewArgs(); }

// Runs `work` on a task of its own and answers its value or error once.
template <class Work>
void runOnTask(core::Core& c, std::string_view name, const std::string& params, const std::string& tId,
               const api_intf::RltCallbackPtr& cb, bool bindSpace, Work work) {
  // The guard receives the callback, so a refusal is left to it and nothing is answered here.
  if (!guard::guardCallback(&c, name, tId, cb)) return;
  // Locking the weak pointer gives null, not an exception, when no shared owner exists. The
  // captured pointer then keeps the core alive until the task ends.
  core::CorePtr core = c.weak_from_this().lock();
  if (!core) return api_model::DealRltCallback(tId, cb, errs::Error(errcode::New(errcode::kCoreNotReady)));
  // The strings are captured by value because the caller's references may be gone by the time the
  // task runs.
  guard::goWithBoundSpace([core, params, tId, cb, bindSpace, work = std::move(work)] {
    // Declared outside the condition so that the binding lasts through the work and the answer,
    // not just through the if.
    std::optional<guard::CallSpaceBinding> space;
    if (bindSpace) space = guard::bindCallSpace(params);
    const Answer answer = work(*core);
    if (!answer) return api_model::DealRltCallback(tId, cb, answer.error());
    api_model::DealRltCallback(tId, cb, *answer, nullptr);
  });
}

// The message of the call: the one given, else the stored one.
std::expected<std::optional<vymodel::Message>, errs::Error> storedMessage(core::CoreInstance* inst,
                                                                          const std::string& nodeId, int32_t convType,
                                                                          const std::string& convId,
                                                                          const std::string& msgId) {
  return msg_create::lookupLocalMessage(inst, nodeId, convType, convId, msgId);
}

// What is known about where an element's data can come from. A download is refused only when there
// is no path, no object id and no ready reference.
struct ElemSource {
  std::string localPath;
  std::string objectId;
  bool refReady = false;
};
ElemSource sourceOf(const std::optional<vymodel::Message>& msg, int32_t subType) {
  if (!msg) return {};
  auto [provider, key] = msg_upload::resolveMediaObjectRef(*msg, subType);
  return ElemSource{msg_files::resolveMessageFilePath(*msg, subType), msg_upload::resolveMediaObjectID(*msg, subType),
                    msg_upload::mediaObjectRefReady(provider, key)};
}

// Ties the "saving as" mark to a scope, so every way out of downloadElem, errors included, removes
// it. Copying is deleted because the first copy destroyed would clear the mark while the other
// still stands for it.
struct SavingAsMark {
  std::string msgId;
  explicit SavingAsMark(std::string id) : msgId(std::move(id)) { msg_progress::markSavingAs(msgId); }
  ~SavingAsMark() { msg_progress::unmarkSavingAs(msgId); }
  SavingAsMark(const SavingAsMark&) = delete;
  SavingAsMark& operator=(const SavingAsMark&) = delete;
};

Answer downloadElem(core::Core& c, const std::string& params, const std::string& tId) {
  auto decoded = export_api_impl_params::parseJSONParam<vymodel::DownloadMsgElemOption>(params);
  if (!decoded) return std::unexpected(export_api_impl_params::ParamFailure("MsgDownloadElem", decoded.error()));
  vymodel::DownloadMsgElemOption opt = std::move(*decoded);
  core::CoreInstance* inst = c.Inst().get();
  // The selected node replaces whatever the parameters carried; theirs survives only when there is
  // no instance.
  if (inst) opt.nodeId = inst->selectNodeId();
  // An error means the target was refused; an empty optional means no copy is wanted. Settled
  // before any lookup, so a bad target starts no transfer.
  auto saveAs = msg_upload::saveAsTarget(opt);
  if (!saveAs) return std::unexpected(saveAs.error());

  std::optional<vymodel::Message> msg = std::move(opt.msg);
  // A message passed in the parameters wins; the store is asked only when there is none.
  if (!msg && !opt.msgId.empty()) {
    auto found = storedMessage(inst, opt.nodeId, opt.convType, opt.convId, opt.msgId);
    if (!found) return std::unexpected(found.error());
    msg = std::move(*found);
  }
  if (msg && opt.elemType == 0) opt.elemType = msg->elemType;
  ElemSource src = sourceOf(msg, opt.elemSubType);
  // The message at hand may lack any object reference while the stored one has it, so the store is
  // asked again. A failure here is ignored and the first message stays in use.
  if (src.objectId.empty() && !src.refReady && !opt.msgId.empty()) {
    auto again = storedMessage(inst, opt.nodeId, opt.convType, opt.convId, opt.msgId);
    if (again && *again) {
      msg = std::move(*again);
      if (opt.elemType == 0) opt.elemType = msg->elemType;
      src = sourceOf(msg, opt.elemSubType);
    }
  }
  if (src.localPath.empty() && src.objectId.empty() && !src.refReady) {
    return std::unexpected(errcode::New(errcode::kFileLocal));
  }
  std::optional<SavingAsMark> savingAs;
  // Marked only after the checks above, so a request they reject never shows as being saved.
  if (opt.isSaveAs) savingAs.emplace(opt.msgId);

  // A nonempty path comes only from a message, so msg can be dereferenced in this branch. An HTTP
  // URL in that field is no local file and goes on to the download.
  if (!src.localPath.empty() && !msg_ex::isHTTPURL(src.localPath)) {
    auto ready = msg_files::localAttachmentReadyReason(*msg, src.localPath);
    // A path the sender chose is no copy of ours: the object is fetched instead.
    if (ready.ready && !msg_upload::localMediaPathTrusted(inst, tId, *msg, src.localPath)) {
      ready = msg_files::AttachmentReadiness{false, "untrusted"};
    }
    if (ready.ready) {
      msg_upload::markDownloadedCacheReadonly(src.localPath);
      std::string path = src.localPath;
      // With a save-as target the answer names the copy; without one it names the local file
      // itself.
      if (*saveAs) {
        if (auto err = msg_upload::copyToHostTarget(src.localPath, **saveAs)) return std::unexpected(err);
        path = **saveAs;
      }
      c.LogI(tId, "msg_transfer", "msg-dl- branch=local_ready msgId=%s sub=%d path=%s", opt.msgId,
             static_cast<int>(opt.elemSubType), path);
      return nlohmann::json{{"path", path}};
    }
    c.LogI(tId, "msg_transfer", "msg-dl- branch=path_miss msgId=%s sub=%d src=%s reason=%s objectId=%s", opt.msgId,
           static_cast<int>(opt.elemSubType), src.localPath, ready.reason, src.objectId);
  } else {
    c.LogI(tId, "msg_transfer", "msg-dl- branch=no_local_src msgId=%s sub=%d src=%s objectId=%s", opt.msgId,
           static_cast<int>(opt.elemSubType), src.localPath, src.objectId);
  }
  // msg was moved out of opt earlier and may since have been replaced from the store, so it is put
  // back for the download. It must not be used after this line.
  opt.msg = std::move(msg);
  auto path = msg_upload::runMessageElemDownload(msg_upload::ElementDownloadRequest{&c, tId, std::move(opt)});
  if (!path) return std::unexpected(path.error());
  return nlohmann::json{{"path", *path}};
}

Answer copyMsgFile(core::Core& c, const std::string& params) {
  auto decoded = export_api_impl_params::parseJSONParam<vymodel::CopyMsgFileOption>(params);
  if (!decoded) return std::unexpected(export_api_impl_params::ParamFailure("MsgCopyFile", decoded.error()));
  vymodel::CopyMsgFileOption opt = std::move(*decoded);
  core::CoreInstance* inst = c.Inst().get();
  if (inst) opt.nodeId = inst->selectNodeId();
  // Refused before the store is asked: a relative destination would depend on the process's
  // working directory.
  if (!msg_upload::isAbsoluteHostPath(opt.destPath)) return std::unexpected(argsError());
  auto found = storedMessage(inst, opt.nodeId, opt.convType, opt.convId, opt.msgId);
  if (!found) return std::unexpected(found.error());
  // Two layers: an error above means the lookup failed, while an empty optional here means it
  // found no such message.
  if (!*found) return std::unexpected(errcode::New(errcode::kMsgGone));
  // Unlike downloadElem, this never fetches: without a resolved path the copy fails with
  // kFileLocal.
  const std::string path = msg_files::resolveMessageFilePath(**found, opt.elemSubType);
  if (path.empty()) return std::unexpected(errcode::New(errcode::kFileLocal));
  if (auto err = msg_upload::copyToHostTarget(path, opt.destPath)) return std::unexpected(err);
  return nlohmann::json{{"path", opt.destPath}};
}

Answer cancelDownload(const std::string& params) {
  // Two parameter shapes are accepted, the full element option or just a message id.
  auto decoded =
      export_api_impl_params::parseJSONParamEither<vymodel::DownloadMsgElemOption, msg_progress::MsgIdSyncParam>(params);
  if (!decoded) return std::unexpected(export_api_impl_params::ParamFailure("MsgCancelDownload", decoded.error()));
  const auto* opt = std::get_if<vymodel::DownloadMsgElemOption>(&*decoded);
  // Parameters without an element name no download: nothing is cancelled, and the answer says so.
  if (!opt) return nlohmann::json{{"ok", false}};
  // The key joins the message id with the element type and subtype, so cancelling needs the same
  // three values the download ran under.
  const std::string key = msg_progress::downloadKey(opt->msgId, opt->elemType, opt->elemSubType);
  const bool ok = msg_upload::cancelDownloadTask(key);
  // Progress is cleared even when no task was cancelled, so a leftover entry doesn't linger.
  msg_progress::clearDownloadProgressKey(key);
  return nlohmann::json{{"ok", ok}};
}

Answer cancelUpload(core::Core& c, const std::string& params, const std::string& tId) {
  auto decoded = export_api_impl_params::parseJSONParam<msg_progress::MsgIdSyncParam>(params);
  if (!decoded) return std::unexpected(export_api_impl_params::ParamFailure("MsgCancelUpload", decoded.error()));
  const std::string id = text::Trimmed(decoded->msgId);
  // Must come before the deletion below, which needs to know whether a running send was really
  // stopped.
  const bool stopped = msg_upload::cancelAndMarkUpload(id);
  // Cleared before the deletion, so a failed delete still leaves no upload progress behind.
  msg_progress::clearUploadProgress(id);
  if (auto err = deleteSendingMessageOnCancelUpload(c, tId, *decoded, stopped)) return std::unexpected(err);
  return nlohmann::json{{"ok", true}};
}

}  // namespace

errs::Error deleteSendingMessageOnCancelUpload(core::Core& c, const std::string& tId,
                                               const msg_progress::MsgIdSyncParam& p, bool stoppedRunningSend) {
  core::CoreInstance* inst = c.Inst().get();
  // Having nothing to delete counts as success: no instance, no conversation, a blank id or a
  // message that isn't found all return null.
  if (!inst) return nullptr;
  auto conv = engine_runtime::conversationOf(*inst);
  const std::string msgId = text::Trimmed(p.msgId);
  const std::string convId = text::Trimmed(p.convId);
  if (!conv || msgId.empty() || convId.empty()) return nullptr;
  auto found = msg_create::lookupLocalMessage(inst, inst->selectNodeId(), p.convType, convId, msgId);
  if (!found || !*found) return nullptr;
  const int16_t status = (*found)->status;
  if (status == kStatusSent || (status >= kStatusDeletedFirst && status <= kStatusRevokedLast)) return nullptr;
  // A message in status 1 goes only if its send was stopped, since otherwise that send may still
  // finish. So 1 with a stopped send is deleted, 1 without is kept, 2 and 4 to 7 are kept, and 3
  // is deleted either way.
  if (status == kStatusSending && !stoppedRunningSend) return nullptr;
  return conv->DeleteMessageFromLocalStorage(guard::instCtx(inst, tId), p.convType, convId, msgId);
}

void MsgDownloadElem(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  runOnTask(c, "MsgDownloadElem", params, tId, cb, true,
            [params, tId](core::Core& core) { return downloadElem(core, params, tId); });
}

void MsgCopyFile(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  runOnTask(c, "MsgCopyFile", params, tId, cb, true, [params](core::Core& core) { return copyMsgFile(core, params); });
}

void MsgCancelDownload(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  // Passes false for the space binding: cancelDownload works from the parameters alone and never
  // uses the core.
  runOnTask(c, "MsgCancelDownload", params, tId, cb, false, [params](core::Core&) { return cancelDownload(params); });
}

void MsgCancelUpload(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  runOnTask(c, "MsgCancelUpload", params, tId, cb, true,
            [params, tId](core::Core& core) { return cancelUpload(core, params, tId); });
}

}  // namespace pc::api_impl::msg_transfer
