// The process-wide download cancel registry: one cancel signal per task key, under one lock. A
// signal is only ever closed, and once closed stays closed. Two tasks of one key share the entry:
// the later registration replaces the signal, and whichever task ends first removes the entry.
#pragma once

#include <string_view>

#include "export/api_impl/msg/upload/cancel_signal.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::file_object_download {

using msg_upload::CancelSignalPtr;

// A fresh open signal stored under the trimmed key (an earlier one of the key is replaced). A blank
// key gets a signal nobody can reach by key.
CancelSignalPtr registerDownloadCancel(std::string_view taskKey);
// Removes the key's entry.
void unregisterDownloadCancel(std::string_view taskKey);
// Closes the key's signal (outside the lock) and answers true when the key is registered; the
// entry stays until its task unregisters it. A signal closed already is not closed again, and the
// answer is still true. False for a blank or unregistered key.
bool cancelDownloadTask(std::string_view taskKey);
// The key's signal; none when unregistered (none is never closed).
CancelSignalPtr downloadCancelChan(std::string_view taskKey);

// 50131 "err_dl_cancel" when the key's signal is closed, else null: what a download polls before
// every read and while a read waits.
errs::Error downloadCancelError(std::string_view taskKey);

}  // namespace pc::api_impl::file_object_download
