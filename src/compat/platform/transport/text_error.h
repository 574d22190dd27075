// An error with a text of its own that still unwraps to its cause ("prefix: cause" chains).
#pragma once

#include <memory>
#include <string>

#include "tools/errs/errs.h"

namespace pc::transport {

class TextError final : public errs::ErrorBase {
 public:
  TextError(std::string text, errs::Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Text() const override { return text_; }
  errs::Error Unwrap() const override { return cause_; }

 private:
  std::string text_;
  errs::Error cause_;
};

// `text` as the error's text, `cause` as its next link.
inline errs::Error Errorf(std::string text, errs::Error cause) {
  return std::make_shared<const TextError>(std::move(text), std::move(cause));
}
// "prefix: <cause text>", unwrapping to the cause.
inline errs::Error WrapPrefix(std::string_view prefix, const errs::Error& cause) {
  return Errorf(std::string(prefix) + ": " + errs::Text(cause), cause);
}

}  // namespace pc::transport
