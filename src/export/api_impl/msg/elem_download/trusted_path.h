// Whether a local path a host message names may be answered as the element's media. A received
// message's content is decoded whole, so it can carry a path of its sender's choosing; answering
// it would hand the user's own unrelated file (or tree) to the host as the attachment. A path is
// trusted when this device wrote it: it lies (links resolved) in the media store, or it is one of
// the "…LocalPath" values recorded in the stored message's local extension. The account's own
// messages name the user's own files (a send that failed before its import still shows them).
#pragma once

#include <string>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::msg_elem_download {

bool localMediaPathTrusted(core::CoreInstance* inst, const std::string& tId, const vymodel::Message& msg,
                           const std::string& path);

}  // namespace pc::api_impl::msg_elem_download
