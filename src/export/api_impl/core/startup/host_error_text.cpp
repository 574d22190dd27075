/*
 * Builds the host's error text by walking the chain recursively, skipping stack links and ending
 * in "" at a null error.
 */
#include "export/api_impl/core/startup/host_error_text.h"

#include "tools/utils/prefix_error.h"

namespace pc::api_impl::startup {

std::string errorTextForHost(const errs::Error& err) {
  if (!err) return {};
  if (auto s = std::dynamic_pointer_cast<const errs::StackError>(err)) return errorTextForHost(s->Cause());
  if (auto w = std::dynamic_pointer_cast<const errs::ErrorWrapper>(err)) {
    // The cause comes first here: cause "timeout" and message "login" give "timeout login", while
    // a PrefixError gives "login: timeout".
    return errorTextForHost(w->Unwrap()) + " " + w->message();
  }
  if (auto p = std::dynamic_pointer_cast<const utils::PrefixError>(err)) {
    return p->message() + ": " + errorTextForHost(p->Unwrap());
  }
  return err->Text();
}

}  // namespace pc::api_impl::startup
