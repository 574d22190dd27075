// The message calls of the call interface are built in the message area, which needs the engine
// runtime, the guards and the mapping and so sits above this package; it installs its bodies here
// when the library loads. Until then the calls keep their default answers.
#pragma once

#include <functional>
#include <string>

#include "export/api_impl/core/instance/msg_op_call_names.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct MessageCalls {
  using Async = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
  Async msgSend;
};
// The element transfer calls: downloads, copies and cancels.
struct TransferCalls {
  using Async = MessageCalls::Async;
  Async msgDownloadElem;
  Async msgCopyFile;
  Async msgCancelDownload;
  Async msgCancelUpload;
};
// Get, delete, revoke, forward, collect, clean, folder info and the read receipts. Each body is
// installed on its own, so areas that install others never drop it.
struct MessageOpCalls {
  using Async = MessageCalls::Async;
#define PC_MSG_OP_CALL_MEMBER(name) Async name;
  PC_MSG_OP_CALL_NAMES(PC_MSG_OP_CALL_MEMBER)
#undef PC_MSG_OP_CALL_MEMBER
};
// Installs one body (an empty one restores the default answer), keeping the others.
void SetMessageOpCall(MessageOpCalls::Async MessageOpCalls::* call, MessageOpCalls::Async body);
void SetTransferCalls(TransferCalls calls);
void SetMessageCalls(MessageCalls calls);

}  // namespace pc::api_impl::core
