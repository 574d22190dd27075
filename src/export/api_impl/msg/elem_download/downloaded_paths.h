// Where a message's media lies on this device, recorded with its stored copy: the file path of a
// stored file message, and the element's "…LocalPath" in the message's local extension (changed in
// place, so the transfer sessions and other keys kept there stay). The host's mapping reads the
// paths back from there.
#pragma once

#include <cstdint>
#include <string>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::msg_elem_download {

// 50103 without instance or message. Nothing for a blank path, a web address, or a message without
// conversation or message id; a message that is not stored records nothing and is no error. Store
// errors are returned.
errs::Error persistDownloadedMediaPath(core::CoreInstance* inst, const std::string& tId, const vymodel::Message* msg,
                                       int32_t subType, const std::string& path);

// After the send road brought a message's media into the store: every local path of the message is
// recorded (image variants thumbnail, large, origin; the video's cover, then the video; the file of
// a sound, file or folder) and the message is raised at status 1 (sending). Nothing for other
// elements, a missing element, or a sound, file or folder without a usable local path. Recording
// errors are ignored.
void persistImportedMediaPaths(core::CoreInstance& inst, const std::string& tId, const vymodel::Message& msg);

}  // namespace pc::api_impl::msg_elem_download
