// One download task of a message element (an image variant, a sound, a video or its cover, a file,
// a folder), blocking the calling worker task until the element is a local path or has failed.
// Steps: a local copy this device wrote is answered at once; otherwise the media store is asked by
// object id; a download of the same object already running is waited for; else the task fetches
// the object itself (directly by provider and key for thumbnails and covers, else by its parts)
// into a staging file and commits it to the store (a folder's archive unpacked). The path is then
// marked read-only inside the store, optionally copied where the user chose, recorded with the
// stored message and announced with OnMessageChanged. The task is registered in the download cancel
// registry under "<msgId>_<elemType>_<subType>"; a cancel is noticed by the running download and,
// at the latest, before the path is recorded (so a cancelled wait still leaves the object stored).
#pragma once

#include <expected>
#include <string>

#include "compat/vymodel/msg_calls.h"
#include "export/api_impl/core/instance/core.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_elem_download {

// The local path, or: 50121 without a message, the lookup's error, 50133 without object id or
// complete direct reference, 50132 when the store has no entry after another task's download or no
// staging path can be made, 50110 for a save-as name that is not a plain name, 50131 when cancelled,
// and download, commit, copy and store errors as they come. The options' message (when given) is
// the task's own and is changed (node, downloaded path).
std::expected<std::string, errs::Error> runMessageElemDownload(core::Core& c, const std::string& tId,
                                                               vymodel::DownloadMsgElemOption opt);

}  // namespace pc::api_impl::msg_elem_download
