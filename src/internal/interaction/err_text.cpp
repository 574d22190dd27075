/*
 * Flattens an error chain into one line, innermost cause first.
 */
#include "internal/interaction/err_text.h"

namespace pc::interaction {

std::string ErrText(const errs::Error& err) {
  if (!err) return {};
  if (auto stacked = std::dynamic_pointer_cast<const errs::StackError>(err)) return ErrText(stacked->Cause());
  if (auto wrapper = std::dynamic_pointer_cast<const errs::ErrorWrapper>(err)) {
    // A wrapper "b" around cause "a" gives "a b".
    return ErrText(wrapper->Unwrap()) + " " + wrapper->message();
  }
  return errs::Text(err);
}

}  // namespace pc::interaction
