/*
 * Loads and saves transfer sessions in the stored local extension of a message. Loads read and
 * parse the stored record, then pick one session from its map. Saves hand mutateMessageLocalEx a
 * small change that touches one key of one map. Finishing a download clears its catalog and then
 * removes the staged parts.
 */
#include "export/api_impl/msg/chunk_local_ex/chunk_sessions.h"

#include <string>

#include "export/api_impl/msg/chunk_local_ex/chunk_maps.h"
#include "export/api_impl/msg/ex/vy_message_ex.h"
#include "export/api_impl/msg/local_ex/local_ex_store.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_chunk_local_ex {
namespace {

// The record is looked up by the message's conversation type and trimmed ids, so msg only has to
// identify the message; the session is not taken from any extension data it carries.
std::optional<msg_ex::VYMessageEx> loadStoredRecord(core::CoreInstance* inst, std::string_view tId,
                                                    const vymodel::Message& msg) {
  if (!inst) return std::nullopt;
  const std::string stored = msg_local_ex::loadStoredLocalEx(inst, tId, msg.convType, text::Trimmed(msg.convId),
                                                             text::Trimmed(msg.msgId));
  return msg_ex::parseVYMessageExData(stored);
}

}  // namespace

std::optional<uploadChunkLocal> loadUploadChunkSession(core::CoreInstance* inst, std::string_view tId,
                                                       const vymodel::Message& msg, std::string_view key) {
  auto record = loadStoredRecord(inst, tId, msg);
  // No record and no entry under the key both give none, so a caller sees one answer for "nothing
  // to resume".
  return record ? getUploadChunkLocal(key, *record) : std::nullopt;
}

std::optional<downloadChunkLocal> loadDownloadChunkSession(core::CoreInstance* inst, std::string_view tId,
                                                           const vymodel::Message& msg, std::string_view key) {
  auto record = loadStoredRecord(inst, tId, msg);
  return record ? getDownloadChunkLocal(key, *record) : std::nullopt;
}

errs::Error saveUploadChunkSession(core::CoreInstance* inst, std::string_view tId, const vymodel::Message& msg,
                                   std::string_view key, const std::optional<uploadChunkLocal>& session) {
  // The lambda holds references to key and session, so it must run before this call returns. An
  // empty session removes the key instead of storing one.
  return msg_local_ex::mutateMessageLocalEx(
      inst, tId, msg, [&](msg_ex::VYMessageEx& ex) { putUploadChunkLocal(&ex, key, session); });
}

errs::Error saveDownloadChunkSession(core::CoreInstance* inst, std::string_view tId, const vymodel::Message& msg,
                                     std::string_view key, const std::optional<downloadChunkLocal>& catalog) {
  return msg_local_ex::mutateMessageLocalEx(
      inst, tId, msg, [&](msg_ex::VYMessageEx& ex) { putDownloadChunkLocal(&ex, key, catalog); });
}

errs::Error clearDownloadChunkSession(core::CoreInstance* inst, std::string_view tId, const vymodel::Message& msg,
                                      std::string_view objectId) {
  // Saving no catalog is what erases the entry; objectId is the key, trimmed by the put.
  return saveDownloadChunkSession(inst, tId, msg, objectId, std::nullopt);
}

errs::Error finishDownloadObjectChunks(core::CoreInstance* inst, std::string_view tId, const vymodel::Message& msg,
                                       std::string_view objectId, const RemovePartStaging& removePartStaging) {
  // The catalog goes before the staged parts, so stopping between the two steps after a successful
  // clear leaves spare files, not a catalog that refers to removed ones.
  errs::Error first = clearDownloadChunkSession(inst, tId, msg, objectId);
  if (removePartStaging) {
    // Runs even when the clear failed. If both steps fail, the clear's error is returned; a
    // removal error is returned only when the clear succeeded.
    if (auto err = removePartStaging(objectId); err && !first) first = err;
  }
  return first;
}

}  // namespace pc::api_impl::msg_chunk_local_ex
