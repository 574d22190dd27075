// The process-wide upload-cancel registry and the cancelled marks, both keyed by the trimmed
// message id. A send registers its signal for the time of its road; the host's cancel closes it and
// marks the id. A mark stops only the send it was meant for: the next send that registers clears it.
#pragma once

#include <string_view>

#include "export/api_impl/msg/upload/cancel_signal.h"

namespace pc::api_impl::msg_upload {

// A fresh signal under the id, replacing an earlier one (which stays open); clears the id's mark.
// A blank id gets a signal that nobody can close by id.
CancelSignalPtr registerUploadCancel(std::string_view msgId);
// Removes the id's entry and closes its signal; false when none is registered.
bool cancelUploadTask(std::string_view msgId);
// Removes the entry when it is still `signal` (a later send of the id keeps its own).
void removeUploadCancel(std::string_view msgId, const CancelSignalPtr& signal);
// The road's last step before queueing: removes its own entry, under the same lock as a cancel, and
// answers whether the signal was closed. After this, a cancel finds nothing to stop.
bool releaseUploadCancel(std::string_view msgId, const CancelSignalPtr& signal);

// The host's cancel: closes the running send's signal and marks the id, as one step, so a send that
// registers meanwhile is not marked by a cancel meant for the one before it. Whether a running send
// was stopped.
bool cancelAndMarkUpload(std::string_view msgId);

void markUploadCancelled(std::string_view msgId);
bool isUploadCancelled(std::string_view msgId);
void clearUploadCancelled(std::string_view msgId);

}  // namespace pc::api_impl::msg_upload
