/*
 * Passes through an error that already carries a classification and rewraps only the rest as
 * kCoreUnknown, with the error's own text as the message.
 */
#include "export/api_model/unknown_reason.h"

#include "compat/errcode/errcode.h"
#include "export/api_model/structured_http_error.h"
#include "tools/errs/text_without_stacks.h"

namespace pc::api_model {

errs::Error withUnknownReason(const errs::Error& err) {
  if (!err || errs::As<StructuredHTTPError>(err) || errs::AsCodeError(err)) return err;
  // The pointer exists just to receive the match; a hit of this kind is enough to leave the error
  // as it is.
  if (errcode::CompatErrorPtr held; errcode::AsCompatError(err, &held)) return err;
  if (errs::Is(err, errs::Canceled()) || errs::Is(err, errs::DeadlineExceeded())) return err;
  return errcode::NewRaw(errcode::kCoreUnknown, "err_core_unknown", errs::TextWithoutStacks(err));
}

}  // namespace pc::api_model
