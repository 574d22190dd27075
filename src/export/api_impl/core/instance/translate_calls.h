// The translation calls of the call interface are built in the translation area, which needs the
// guards, the platform session and the joined-space record and so sits above this package; it
// installs its bodies here when the library loads. Until then the calls keep their default answers.
#pragma once

#include <functional>
#include <string>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct TranslateCalls {
  using Async = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
  Async msgTrGetSelfSendLang;
  Async msgTrSendText;
};
void SetTranslateCalls(TranslateCalls calls);

// MsgTranslate comes from the area of received-message translation, installed on its own so that
// neither installer replaces the other's bodies.
struct MsgTranslateCall {
  TranslateCalls::Async msgTranslate;
};
void SetMsgTranslateCall(TranslateCalls::Async body);

}  // namespace pc::api_impl::core
