/*
 * Expands the shared list of call names, which also declares them, so a name added there is
 * installed too.
 */
#include "export/api_impl/conv/ext/install.h"

#include "export/api_impl/conv/ext/conv_ext_calls.h"
#include "export/api_impl/core/instance/conv_calls.h"

namespace pc::api_impl::conv_ext {

void Install() {
#define PC_CONV_EXT_INSTALL(name) core::SetConvCall(&core::ConvCalls::name, &name);
  PC_CONV_EXT_CALL_NAMES(PC_CONV_EXT_INSTALL)
#undef PC_CONV_EXT_INSTALL
}

}  // namespace pc::api_impl::conv_ext
