/*
 * Answers by a ladder of checks: the path text and the message's own flag come first, and only a
 * path they leave open costs a read of the stored local extension.
 */
#include "export/api_impl/msg/elem_download/trusted_path.h"

#include "export/api_impl/media/cas/store.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/local_ex/local_ex_store.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_elem_download {

bool localMediaPathTrusted(core::CoreInstance* inst, const std::string& tId, const vymodel::Message& msg,
                           const std::string& path) {
  const std::string wanted = text::Trimmed(path);
  if (wanted.empty() || msg_ex::isHTTPURL(wanted)) return false;
  if (msg.isSelf || media_cas::pathUnderMediaStore(wanted)) return true;
  const std::string stored = msg_local_ex::loadStoredLocalEx(inst, tId, msg.convType, text::Trimmed(msg.convId),
                                                             text::Trimmed(msg.msgId));
  // A missing, unreadable or empty record gives none here, and then the path is refused.
  const auto ex = msg_ex::parseVYMessageExData(stored);
  if (!ex) return false;
  // This compares trimmed text, not resolved files: a recorded "/a/b.png" does not match
  // "/a/./b.png".
  for (const std::string* recorded : {&ex->thumbLocalPath, &ex->largeLocalPath, &ex->originLocalPath,
                                      &ex->coverLocalPath, &ex->videoLocalPath, &ex->fileLocalPath,
                                      &ex->folderLocalPath, &ex->soundLocalPath}) {
    if (text::Trimmed(*recorded) == wanted) return true;
  }
  return false;
}

}  // namespace pc::api_impl::msg_elem_download
