// The message calls of the call interface are built in the message area, which needs the engine
// runtime, the guards and the mapping and so sits above this package; it installs its bodies here
// when the library loads. Until then the calls keep their default answers.
#pragma once

#include <functional>
#include <string>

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
void SetTransferCalls(TransferCalls calls);
void SetMessageCalls(MessageCalls calls);

}  // namespace pc::api_impl::core
