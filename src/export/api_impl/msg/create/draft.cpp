/*
 * Supplies the common start of a draft: its identity and times, the object ids derived from it and
 * its directory for temporary media. The message id ties them together, so pieces of one draft
 * share a prefix.
 */
#include "export/api_impl/msg/create/draft.h"

#include "compat/platform/env.h"
#include "export/api_impl/core/startup/ids.h"
#include "export/api_impl/media/temp/media_temp.h"
#include "pkg/timeutil/server_clock.h"

namespace pc::api_impl::msg_create {

vymodel::Message newDraftMessage(const core::Core* c, int16_t elemType) {
  vymodel::Message m;
  m.msgId = startup::newCompatMsgID();
  // Read once, so both times of the draft are equal.
  const int64_t now = timeutil::GetAdjustedNowUnixMilli();
  m.timestamp = now;
  m.clientTime = now;
  m.status = 0;
  m.isSelf = true;
  m.elemType = elemType;
  if (const core::CoreInstance* inst = core::InstOf(c)) m.sender = inst->loginUserID();
  return m;
}

std::string draftObjectId(std::string_view msgId, std::string_view tag) {
  std::string out(msgId);
  out += '-';
  out += tag;
  return out;
}

std::expected<std::string, errs::Error> imageMessageTempDir(std::string_view msgId) {
  auto root = media_temp::mediaTempRoot();
  if (!root) return std::unexpected(root.error());
  std::string dir = platform::JoinPath(*root, media_temp::tempNameForId(msgId));
  // The path is checked before anything is created, so an id leading outside the root makes no
  // directory.
  if (!media_temp::pathInsideRoot(*root, dir)) return std::unexpected(errs::New("directory outside its root"));
  if (auto err = media_temp::makeDirs(dir)) return std::unexpected(std::move(err));
  return dir;
}

}  // namespace pc::api_impl::msg_create
