// Transfer progress of message media: the latest figures of every upload (keyed by the trimmed
// message id) and download (keyed by "<msgId>_<elemType>_<elemSubType>"), which the host reads
// synchronously, and the host events "OnMsgUploadProgress" / "OnMsgDownloadProgress", thinned out
// per key: one per new whole percent, one after 200 ms without one, and the completion once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "compat/vymodel/message.h"
#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/timer/clock.h"

namespace pc::api_impl::msg_progress {

struct MsgProgressIdent {
  std::string nodeId;
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;
  std::string msgId;
  int16_t elemType = 0;
  int16_t elemSubType = 0;
};

// Trimmed ids of the message ("main" for memos without a space), its element type, `subType`.
MsgProgressIdent msgProgressIdentFromMessage(const vymodel::Message* msg, int16_t subType);
// The message's identity overridden by the option's non-empty ids, non-zero types and its sub type.
MsgProgressIdent msgProgressIdentFromOpt(const vymodel::DownloadMsgElemOption& opt, const vymodel::Message* msg);

std::string downloadKey(std::string_view msgId, int32_t elemType, int32_t elemSubType);

// Stores {total, current, cancellable} under the trimmed key and emits through the throttle with
// the message's identity (the key as message id when the message has none). Nothing for a blank key.
void setUploadProgress(core::CoreInstance* inst, const vymodel::Message* msg, std::string_view key, int64_t current,
                       int64_t total);
// Forgets the key's record and its throttle state.
void clearUploadProgress(std::string_view key);
// The key's record as stored (no trimming); zeros and not cancellable when there is none.
vymodel::UploadProcess uploadProgressOf(std::string_view key);

// With a message id and a total above 0: stores the record under the identity's download key and
// emits through the throttle.
void setDownloadProgress(core::CoreInstance* inst, const MsgProgressIdent& ident, int64_t current, int64_t total);
void clearDownloadProgressKey(std::string_view key);
// Stores {total, current, cancellable} under the trimmed key with no host event (plain file
// downloads, which have no message identity). Nothing for a blank key.
void storeDownloadProgressRecord(std::string_view key, int64_t current, int64_t total);
vymodel::DownloadProcess downloadProgressOf(std::string_view key);

// Message ids whose element is being saved where the user chose.
void markSavingAs(std::string_view msgId);
void unmarkSavingAs(std::string_view msgId);
bool isSavingAs(std::string_view msgId);

// 100 when current >= total, else current * 100 / total for current > 0, else 0.
int progressPercent(int64_t current, int64_t total);
// lastAt == TimePoint{}: nothing sent yet for the key.
bool shouldEmitProgress(timer::TimePoint lastAt, int lastPct, int64_t current, int64_t total, timer::TimePoint now);

enum class Direction { kUpload, kDownload };
// Queues the direction's event when the throttle lets it through (time from the default clock).
void emitThrottledProgress(core::CoreInstance* inst, std::string_view key, const MsgProgressIdent& ident,
                           int64_t current, int64_t total, Direction direction);
// The identity's keys, then "totalSize", "currentSize", "canBeCancel"; "" when it cannot be encoded.
std::string marshalMsgProgressPayload(const MsgProgressIdent& ident, int64_t current, int64_t total, bool cancellable);

}  // namespace pc::api_impl::msg_progress
