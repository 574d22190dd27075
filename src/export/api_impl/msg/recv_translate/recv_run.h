// One translation of a received message: marked as translating, translated, and the result kept
// in the message's stored local extension and reported to the host after each step.
#pragma once

#include <string_view>

#include "compat/vymodel/message.h"
#include "export/api_impl/core/instance/core.h"
#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::msg_recv_translate {

// Status 1 kept and reported, the run, then the result kept and reported; the final item. Without
// core, instance or message: a failed item ("not logged in") and nothing else.
vymodel::TranslateItem runRecvTranslateAndNotify(const core::Core* c, core::CoreInstance* inst, std::string_view opId,
                                                 vymodel::Message* msg);
// Writes "isTranslate" and a copy of the item into the stored local extension, keeping what other
// writers stored; nothing without conversation or message id. The write's error is returned.
errs::Error persistRecvTranslateLocalEx(core::CoreInstance* inst, std::string_view opId, const vymodel::Message& msg);
// Keeps (a failure is ignored), then raises "OnMessageChanged" with the whole message.
void persistRecvTranslateAndNotify(core::CoreInstance* inst, std::string_view opId, const vymodel::Message& msg);
// The kept translation of a stored message into its host form; nothing when the extension does
// not decode.
void fillRecvTranslateFromLocalEx(vymodel::Message& out, const sdk_struct::MsgStruct& rec);

}  // namespace pc::api_impl::msg_recv_translate
