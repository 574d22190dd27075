// The media store seen from a host message: the send road brings an outgoing message's local files
// in before the upload, and the mapping of stored messages fills paths the host lacks from it.
#pragma once

#include <string>
#include <string_view>

#include "compat/vymodel/message.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::core {
class CoreInstance;
}

namespace pc::api_impl::media_cas_import {

// Imports every local file of the message and points its fields at the stored copies; an element
// without an object id gets the provisional one ("<msgId>-video", "-snapshot", "-sound", "-file",
// "-folder"), written into the message. 50103 without instance; 50110 when the element of the
// message's type is missing or a local image variant has no object id; the first failing import
// ends the call (fields changed before stay changed).
errs::Error importMessageMediaToCAS(const core::CoreInstance* inst, vymodel::Message& msg);

// Every media slot whose path is not usable here takes the stored copy of its object, when there is
// one. Nothing happens without an instance.
void fillMissingLocalPathsFromCAS(const core::CoreInstance* inst, vymodel::Message& msg);

// The stored path of the object when the current path is not usable; "" when it is usable or
// nothing is stored.
std::string casPathIfLocalMissing(const vymodel::Message& msg, std::string_view objectId,
                                   std::string_view currentPath);

}  // namespace pc::api_impl::media_cas_import
