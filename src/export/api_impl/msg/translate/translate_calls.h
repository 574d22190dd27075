// The host calls that translate the user's own text before it is sent, and tell which language a
// conversation's outgoing text would be translated into.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::msg_translate {

// {"sendLang","showLang","langName"} of the conversation; 50110 without a space, conversation id or type.
void MsgTrGetSelfSendLang(core::Core& c, const std::string& params, const std::string& tId,
                          api_intf::RltCallbackPtr cb);
// The translated text as a TranslateItem (failures inside it); 50110 without a space, for a blank
// text, or when neither a conversation nor a language is named. Nothing is kept.
void MsgTrSendText(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);

// Makes the core's translation calls answer with these bodies.
void Install();

}  // namespace pc::api_impl::msg_translate
