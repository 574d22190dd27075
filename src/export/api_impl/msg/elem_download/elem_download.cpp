/*
 * Turns one message element into a local file path by trying the cheapest source first: the
 * element's own path, the media store, another task's running download, and last the network.
 * ElemDownloadTask carries the state of one request; Run picks the source, Fetch does the network
 * part, and Finish is the common end of every successful branch. Tasks for the same object meet at
 * an in-flight claim held through ElemDlSlotOwner, whose release wakes the waiters, so the commit
 * has to come before it. Scope objects undo the registration and the claim on early returns.
 */
#include "export/api_impl/msg/elem_download/elem_download.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/access_token.h"
#include "export/api_impl/media/cas/layout.h"
#include "export/api_impl/media/cas/store.h"
#include "export/api_impl/media/cas_inflight/inflight.h"
#include "export/api_impl/media/object_download/download_cancel.h"
#include "export/api_impl/media/object_download/object_download.h"
#include "export/api_impl/media/temp/media_temp.h"
#include "export/api_impl/msg/chunk_local_ex/chunk_sessions.h"
#include "export/api_impl/msg/create/local_lookup.h"
#include "export/api_impl/msg/elem_download/download_names.h"
#include "export/api_impl/msg/elem_download/downloaded_paths.h"
#include "export/api_impl/msg/elem_download/elem_refs.h"
#include "export/api_impl/msg/elem_download/trusted_path.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/files/message_paths.h"
#include "export/api_impl/msg/progress/transfer_progress.h"
#include "export/api_impl/msg/send/message_events.h"
#include "export/api_impl/msg/upload/media_seams.h"
#include "export/api_impl/msg/upload/save_as.h"
#include "pkg/timer/clock.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_elem_download {
namespace {

constexpr const char* kElemDlModule = "msg_elem_download";

// Leaves the cancel registry and the progress map on every way out of the task.
struct ElemDlKeyScope {
  std::string key;
  ~ElemDlKeyScope() {
    file_object_download::unregisterDownloadCancel(key);
    msg_progress::clearDownloadProgressKey(key);
  }
};

// The claim on an object's running download: released exactly once, with the owner's last result,
// so every waiter wakes whatever way the owner leaves.
class ElemDlSlotOwner {
 public:
  explicit ElemDlSlotOwner(media_cas_inflight::InflightHandle handle) : handle_(std::move(handle)) {}
  // Acts only when no release happened before, so a way out that forgot to report a result wakes
  // the waiters with kMediaCas.
  ~ElemDlSlotOwner() { Release(errcode::New(errcode::kMediaCas)); }
  ElemDlSlotOwner(const ElemDlSlotOwner&) = delete;
  ElemDlSlotOwner& operator=(const ElemDlSlotOwner&) = delete;

  void Release(errs::Error err) {
    // The first result wins. After Fail(err) the destructor calls this again with kMediaCas, and
    // that second call does nothing.
    if (released_) return;
    released_ = true;
    handle_.Release(std::move(err));
  }
  // Gives the same error to the waiters and to the caller, so a failing step in Fetch needs a
  // single return statement.
  std::unexpected<errs::Error> Fail(errs::Error err) {
    Release(err);
    return std::unexpected(std::move(err));
  }

 private:
  media_cas_inflight::InflightHandle handle_;
  bool released_ = false;
};

int64_t elemDlNowUnixMilli() {
  const auto now = timer::DefaultClock()->WallNow();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
}

// Why the element's local path is or is not the answer ("reuse_path" when it is).
std::string elemDlLocalReason(core::CoreInstance* inst, const std::string& tId, const vymodel::Message& msg,
                              const std::string& path) {
  // The text checks come before the file check, so an empty path or a web address never reaches
  // the disk lookup.
  if (path.empty()) return "empty_path";
  if (msg_ex::isHTTPURL(path)) return "http";
  if (!msg_files::localAttachmentReadyReason(msg, path).ready) return "path_missing";
  // A path this device did not write counts as missing: the object is fetched instead.
  if (!localMediaPathTrusted(inst, tId, msg, path)) return "path_missing";
  return "reuse_path";
}

errs::Error elemDlFinishChunks(core::CoreInstance* inst, const std::string& tId, const vymodel::Message& msg,
                               const std::string& objectId) {
  // Chunk sessions are addressed by object id, so a download made by direct reference alone has
  // none to finish.
  if (objectId.empty()) return nullptr;
  // The callback deletes the staged part of each id it is handed and reports success every time.
  return msg_chunk_local_ex::finishDownloadObjectChunks(inst, tId, msg, objectId, [](std::string_view id) {
    media_cas::removeMediaPartStaging(id);
    return errs::Error();
  });
}

// State of one download, meant for a single Run: ResolveMessage moves the message out of the
// options, and the later steps rely on fields that the earlier ones filled.
class ElemDownloadTask {
 public:
  ElemDownloadTask(core::Core& c, std::string tId, vymodel::DownloadMsgElemOption opt)
      : c_(c), inst_(c.Inst().get()), tId_(std::move(tId)), opt_(std::move(opt)) {}

  std::expected<std::string, errs::Error> Run();

 private:
  std::expected<std::string, errs::Error> ResolveMessage();
  std::expected<std::string, errs::Error> Fetch(ElemDlSlotOwner& owner);
  std::expected<std::string, errs::Error> Finish(const std::string& path);
  // Two levels of result: an error when the lookup failed, an empty optional when it found no
  // message. It reads opt_.nodeId, so Run sets the node before the first call.
  std::expected<std::optional<vymodel::Message>, errs::Error> Lookup() const {
    return msg_create::lookupLocalMessage(inst_, opt_.nodeId, opt_.convType, opt_.convId, opt_.msgId);
  }
  // Reads the object id and the direct reference from the current msg_, overwriting the earlier
  // values. It has to run again whenever msg_ is replaced, or the ids would belong to the old
  // copy.
  void TakeObjectRef() {
    objectId_ = resolveMediaObjectID(*msg_, sub_);
    std::tie(providerId_, objectKey_) = resolveMediaObjectRef(*msg_, sub_);
    refReady_ = msg_upload::mediaObjectRefReady(providerId_, objectKey_);
  }

  core::Core& c_;
  core::CoreInstance* inst_;
  std::string tId_;
  vymodel::DownloadMsgElemOption opt_;
  int32_t sub_ = 0;
  std::string key_;
  msg_upload::CancelSignalPtr cancel_;
  // Where the host wants its copy; empty when no save-as target was asked for, and then the found
  // path itself is the answer.
  std::optional<std::string> saveAs_;
  // Engaged once ResolveMessage has succeeded; the later steps dereference it without a check.
  std::optional<vymodel::Message> msg_;
  // Why the element's own path was not used, kept for the log lines of the later branches.
  std::string reason_;
  std::string objectId_;
  std::string providerId_;
  std::string objectKey_;
  // True when provider and key suffice for a direct download. It also lets a task go on without an
  // object id.
  bool refReady_ = false;
};

std::expected<std::string, errs::Error> ElemDownloadTask::Run() {
  sub_ = opt_.elemSubType;
  key_ = msg_progress::downloadKey(opt_.msgId, opt_.elemType, opt_.elemSubType);
  cancel_ = file_object_download::registerDownloadCancel(key_);
  // Stands right after the registration so that each return below, errors included, removes the
  // key again. It holds its own copy of the key.
  ElemDlKeyScope scope{key_};
  if (inst_) opt_.nodeId = inst_->selectNodeId();
  // A save-as name that would leave the chosen folder is refused before anything is fetched.
  auto saveAs = msg_upload::saveAsTarget(opt_);
  if (!saveAs) return std::unexpected(saveAs.error());
  saveAs_ = std::move(*saveAs);

  // Only success or failure matters here; the string inside a successful result is empty.
  if (auto resolved = ResolveMessage(); !resolved) return resolved;

  const std::string local = text::Trimmed(msg_files::resolveMessageFilePath(*msg_, sub_));
  reason_ = elemDlLocalReason(inst_, tId_, *msg_, local);
  if (reason_ == "reuse_path") {
    c_.LogI(tId_, kElemDlModule, "msg-dl- branch=reuse_path msgId=%s sub=%d path=%s", opt_.msgId, sub_, local);
    return Finish(local);
  }

  TakeObjectRef();
  // The second lookup is made only when the message names neither an object id nor a usable
  // reference. Its failure is not returned: the old message stays and the check below reports
  // kObjLocal.
  if (objectId_.empty() && !refReady_ && !opt_.msgId.empty()) {
    // The given message may be a thin copy: the stored one may name the object.
    if (auto again = Lookup(); again && *again) {
      msg_ = std::move(**again);
      TakeObjectRef();
    }
  }
  if (objectId_.empty() && !refReady_) {
    core::LogEOrW(inst_, tId_, kElemDlModule, "download missing objectId msgId=%v elemType=%v", opt_.msgId, msg_->elemType);
    return std::unexpected(errcode::New(errcode::kObjLocal));
  }

  if (!objectId_.empty()) {
    if (std::string hit = media_cas::lookupCASByObjectId(objectId_); !hit.empty()) {
      c_.LogI(tId_, kElemDlModule, "msg-dl- branch=cas_hit msgId=%s sub=%d reason=%s objectId=%s path=%s",
              opt_.msgId, sub_, reason_, objectId_, hit);
      (void)elemDlFinishChunks(inst_, tId_, *msg_, objectId_);
      // The path is put into msg_ before Finish, because Finish announces that message to the
      // host.
      patchDownloadedPath(*msg_, sub_, hit);
      return Finish(hit);
    }
  }

  // Either claims the object for this task or joins a download already running. Only the claiming
  // task goes on to Fetch.
  auto slot = media_cas_inflight::acquireMediaCASInflight(objectId_);
  if (slot.waited()) {
    if (auto err = slot.Wait()) {
      core::LogEOrW(inst_, tId_, kElemDlModule, "media cas wait failed msgId=%v objectId=%v err=%v", opt_.msgId, objectId_, err);
      return std::unexpected(err);
    }
    // Waiting yields just success or an error, not a path, so the store is asked again for the
    // file the other task committed.
    const std::string hit = media_cas::lookupCASByObjectId(objectId_);
    if (hit.empty()) {
      core::LogEOrW(inst_, tId_, kElemDlModule, "media cas miss after wait msgId=%v objectId=%v", opt_.msgId, objectId_);
      return std::unexpected(errcode::New(errcode::kMediaCas));
    }
    c_.LogI(tId_, kElemDlModule, "msg-dl- branch=cas_wait_hit msgId=%s sub=%d objectId=%s path=%s", opt_.msgId, sub_,
            objectId_, hit);
    (void)elemDlFinishChunks(inst_, tId_, *msg_, objectId_);
    patchDownloadedPath(*msg_, sub_, hit);
    return Finish(hit);
  }
  // Lives until Run returns, but Fetch releases the claim itself on each of its paths. Waiters are
  // therefore not held up by the save-as copy and the recording in Finish.
  ElemDlSlotOwner owner(std::move(slot));
  auto fetched = Fetch(owner);
  if (!fetched) return fetched;
  return Finish(*fetched);
}

std::expected<std::string, errs::Error> ElemDownloadTask::ResolveMessage() {
  msg_ = std::move(opt_.msg);
  // A moved-from optional still counts as engaged, so it is reset to leave the options clearly
  // without a message.
  opt_.msg.reset();
  if (!msg_ && !opt_.msgId.empty()) {
    auto found = Lookup();
    if (!found) {
      core::LogEOrW(inst_, tId_, kElemDlModule, "folder download lookup message failed msgId=%v err=%v", opt_.msgId,
                 found.error());
      return std::unexpected(found.error());
    }
    // The lookup may succeed and still find nothing; msg_ then stays empty and the next check
    // answers kMsgGone.
    msg_ = std::move(*found);
  }
  if (!msg_) {
    core::LogEOrW(inst_, tId_, kElemDlModule, "folder download skipped empty message msgId=%v", opt_.msgId);
    return std::unexpected(errcode::New(errcode::kMsgGone));
  }
  return std::string();
}

std::expected<std::string, errs::Error> ElemDownloadTask::Fetch(ElemDlSlotOwner& owner) {
  // Another task may have committed the object between the store lookup and the claim.
  if (std::string hit = media_cas::lookupCASByObjectId(objectId_); !hit.empty()) {
    // The object is already in the store, so waiters are woken with success and find it by their
    // own lookup.
    owner.Release(nullptr);
    c_.LogI(tId_, kElemDlModule, "msg-dl- branch=cas_hit msgId=%s sub=%d reason=%s objectId=%s path=%s", opt_.msgId,
            sub_, reason_, objectId_, hit);
    patchDownloadedPath(*msg_, sub_, hit);
    return hit;
  }
  const bool folder = msg_->elemType == msg_ex::kElemFolder;
  const std::string name = defaultDownloadFileName(opt_, *msg_, elemDlNowUnixMilli());
  // A folder travels as an archive, so its staging file is ".zip" whatever the name says. For
  // others only the bounded extension is taken: "a.tar.gz" gives ".gz", and a name without a dot
  // gives no extension.
  const std::string ext = folder ? ".zip" : boundedDownloadExtension(name);
  const std::string staging = media_cas::mediaStagingFile(media_cas::newMediaStagingId(), ext);
  if (staging.empty()) return owner.Fail(errcode::New(errcode::kMediaCas));
  // The downloads write to a path inside this directory, so it is made first.
  if (auto err = media_temp::makeDirs(std::filesystem::path(staging).parent_path().string())) {
    return owner.Fail(std::move(err));
  }

  const auto ctx = guard::instCtx(inst_, tId_);
  const std::string token = platform_session::currentAccessToken(core_platform_host::hostOfCore(&c_).get());
  const int64_t size = messageElemSize(&*msg_, sub_);
  const auto ident = msg_progress::msgProgressIdentFromOpt(opt_, &*msg_);
  c_.LogI(tId_, kElemDlModule,
          "msg-dl- branch=network msgId=%s sub=%d reason=%s objectId=%s providerId=%s objectKey=%s size=%d",
          opt_.msgId, sub_, reason_, objectId_, providerId_, objectKey_, size);
  // A complete direct reference wins even when an object id is known as well; the object id is
  // used only without one. Both ways write to the same staging path and report under the same key.
  errs::Error err =
      refReady_ ? file_object_download::downloadDirectObjectToFile(ctx, tId_, token, providerId_, objectKey_, staging,
                                                                   key_, size, inst_, ident)
                : file_object_download::downloadObjectToFile(ctx, tId_, objectId_, staging, key_, size, inst_,
                                                             &*msg_, ident);
  // The partial file is removed before the waiters are woken with the error.
  if (err) {
    ::unlink(staging.c_str());
    core::LogEOrW(inst_, tId_, kElemDlModule, "object download failed msgId=%v objectId=%v err=%v", opt_.msgId, objectId_, err);
    return owner.Fail(std::move(err));
  }

  std::string result = staging;
  // Without an object id there is no store entry to commit to, so the staging file itself stays as
  // the result and must not be deleted.
  if (!objectId_.empty()) {
    // The folder commit takes no extension, since it stores unpacked content instead of one file.
    auto committed = folder ? media_cas::commitStagingFolderToCAS(objectId_, staging)
                            : media_cas::commitStagingToCAS(objectId_, staging, ext);
    if (!committed) {
      ::unlink(staging.c_str());
      core::LogEOrW(inst_, tId_, kElemDlModule,
                 folder ? "folder cas commit failed msgId=%v objectId=%v err=%v"
                        : "media cas commit failed msgId=%v objectId=%v err=%v",
                 opt_.msgId, objectId_, committed.error());
      return owner.Fail(committed.error());
    }
    result = std::move(*committed);
  }
  c_.LogI(tId_, kElemDlModule, "msg-dl- branch=network_done msgId=%s sub=%d dest=%s", opt_.msgId, sub_, result);
  (void)elemDlFinishChunks(inst_, tId_, *msg_, objectId_);
  // Comes after the commit: a waiter looks the object up as soon as it wakes and would fail with
  // kMediaCas if the entry were not there yet.
  owner.Release(nullptr);
  patchDownloadedPath(*msg_, sub_, result);
  return result;
}

// Common end of all branches: mark, copy, check for cancel, record, announce. The order matters,
// as a failure at any step keeps the later ones from happening.
std::expected<std::string, errs::Error> ElemDownloadTask::Finish(const std::string& path) {
  media_cas::markDownloadedCacheReadonly(path);
  std::string answer = path;
  if (saveAs_) {
    if (auto err = msg_upload::copyToHostTarget(path, *saveAs_)) return std::unexpected(err);
    answer = *saveAs_;
  }
  // A cancel that came while the task waited or committed is noticed here, after the object is in
  // the store: the next task finds it there.
  if (msg_upload::isClosed(cancel_)) return std::unexpected(errcode::New(errcode::kDlCancel));
  // Records the answer, so with a save-as target the host's copy is remembered and not the file in
  // the store.
  if (auto err = persistDownloadedMediaPath(inst_, tId_, &*msg_, sub_, answer)) {
    core::LogEOrW(inst_, tId_, kElemDlModule, "folder download persist path failed msgId=%v path=%v err=%v", opt_.msgId, answer,
               err);
    return std::unexpected(err);
  }
  // The instance can be dereferenced here because the call above returns an error when it is null.
  msg_send::emitVYMessageChanged(*inst_, *msg_);
  return answer;
}

}  // namespace

std::expected<std::string, errs::Error> runMessageElemDownload(core::Core& c, const std::string& tId,
                                                               vymodel::DownloadMsgElemOption opt) {
  return ElemDownloadTask(c, tId, std::move(opt)).Run();
}

}  // namespace pc::api_impl::msg_elem_download
