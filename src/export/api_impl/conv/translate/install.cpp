/*
 * Enters each named translation settings call in the core's table of conversation calls, and gives
 * the message translation code a function pointer to the local row's settings reader, so that code
 * reaches the row through its seams.
 */
#include "export/api_impl/conv/translate/install.h"

#include "export/api_impl/conv/translate/translate_settings_calls.h"
#include "export/api_impl/conv/translate/translate_store.h"
#include "export/api_impl/core/instance/conv_calls.h"
#include "export/api_impl/msg/translate/translate_seams.h"

namespace pc::api_impl::conv_translate {

void Install() {
#define PC_CONV_TRANSLATE_INSTALL(name) core::SetConvCall(&core::ConvCalls::name, &name);
  PC_CONV_TRANSLATE_CALL_NAMES(PC_CONV_TRANSLATE_INSTALL)
#undef PC_CONV_TRANSLATE_INSTALL
  msg_translate::editTranslateSeams(
      [](msg_translate::TranslateSeams& s) { s.loadTranslateExtFromLocalConv = &loadTranslateExtFromLocalConv; });
}

}  // namespace pc::api_impl::conv_translate
