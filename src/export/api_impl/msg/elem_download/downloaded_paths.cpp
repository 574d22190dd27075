/*
 * Writes the local path of a message's media to two places, first the conversation's stored
 * message and then the message's local extension. A single path goes through
 * persistDownloadedMediaPath; after an import, each local path of the element is collected and
 * passed through that same function, then a change event is raised. A message absent from the
 * store counts as success in both steps, so callers see only real store failures.
 */
#include "export/api_impl/msg/elem_download/downloaded_paths.h"

#include <utility>
#include <vector>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/files/message_paths.h"
#include "export/api_impl/msg/local_ex/local_ex_store.h"
#include "export/api_impl/msg/send/message_events.h"
#include "internal/conversation_msg/conversation.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_elem_download {
namespace {

constexpr int16_t kPersistStatusSending = 1;
constexpr int32_t kPersistSubThumb = 3;
constexpr int32_t kPersistSubMain = 0;

// A message the host knows but this device never stored (a message inside a merged one) has no
// copy to record the path with.
bool persistNotStored(const errs::Error& err) { return err && errs::Is(err, errs::ErrRecordNotFound()); }

}  // namespace

errs::Error persistDownloadedMediaPath(core::CoreInstance* inst, const std::string& tId, const vymodel::Message* msg,
                                       int32_t subType, const std::string& path) {
  if (!inst || !msg) return errcode::New(errcode::kCoreNotReady);
  const std::string clean = text::Trimmed(path);
  const std::string convId = text::Trimmed(msg->convId);
  const std::string msgId = text::Trimmed(msg->msgId);
  // The trimmed values decide this, so a path of blanks counts as empty. These cases succeed
  // without touching the store, because a web address is no local file and a message without ids
  // cannot be found.
  if (clean.empty() || msg_ex::isHTTPURL(clean) || convId.empty() || msgId.empty()) return nullptr;
  auto conv = engine_runtime::conversationOf(*inst);
  if (!conv) return errcode::New(errcode::kCoreNotReady);
  // The stored message goes first: if this update fails, for whatever reason, the local extension
  // is left untouched.
  if (auto err = conv->UpdateDownloadedFilePath(guard::instCtx(inst, tId), msg->convType, convId, msgId, clean)) {
    return persistNotStored(err) ? nullptr : err;
  }
  const int16_t elemType = msg->elemType;
  auto err = msg_local_ex::mutateMessageLocalEx(inst, tId, *msg, [&](msg_ex::VYMessageEx& ex) {
    msg_ex::putDownloadPathIntoEx(ex, elemType, subType, clean);
  });
  return persistNotStored(err) ? nullptr : err;
}

void persistImportedMediaPaths(core::CoreInstance& inst, const std::string& tId, const vymodel::Message& msg) {
  std::vector<std::pair<int32_t, std::string>> paths;
  switch (msg.elemType) {
    case msg_ex::kElemImage: {
      if (!msg.imageElem) return;
      const auto& elem = *msg.imageElem;
      // The pairs hold pointers to the optional variants, so no image record is copied. With only
      // a thumbnail and an origin path set, the list becomes sub type 3 and then kSubOrigin.
      for (const auto& [sub, variant] : {std::pair{kPersistSubThumb, &elem.thumbImage},
                                         std::pair{msg_ex::kSubLarge, &elem.largeImage},
                                         std::pair{msg_ex::kSubOrigin, &elem.originImage}}) {
        if (*variant && !(*variant)->path.empty()) paths.emplace_back(sub, (*variant)->path);
      }
      break;
    }
    case msg_ex::kElemVideo:
      if (!msg.videoElem) return;
      if (!msg.videoElem->snapshotPath.empty()) paths.emplace_back(msg_ex::kSubCover, msg.videoElem->snapshotPath);
      if (!msg.videoElem->videoPath.empty()) paths.emplace_back(kPersistSubMain, msg.videoElem->videoPath);
      break;
    case msg_ex::kElemSound:
    case msg_ex::kElemFile:
    case msg_ex::kElemFolder: {
      const std::string path = text::Trimmed(msg_files::resolveMessageFilePath(msg, kPersistSubMain));
      // Returning here also skips the change event, unlike an image or video without paths, which
      // leaves the switch with an empty list and is still announced.
      if (path.empty() || msg_ex::isHTTPURL(path)) return;
      paths.emplace_back(kPersistSubMain, path);
      break;
    }
    default:
      return;
  }
  for (const auto& [sub, path] : paths) {
    // A failed path is logged and the loop goes on, so one bad variant does not keep the others
    // from being recorded.
    if (auto err = persistDownloadedMediaPath(&inst, tId, &msg, sub, path)) {
      core::LogW(&inst, tId, "msg_elem_download", "imported media path not recorded msgId=%s err=%v", msg.msgId, err);
    }
  }
  // The status is set on a copy, because the caller's message is const and keeps its own status.
  vymodel::Message sending = msg;
  sending.status = kPersistStatusSending;
  msg_send::emitVYMessageChanged(inst, sending);
}

}  // namespace pc::api_impl::msg_elem_download
