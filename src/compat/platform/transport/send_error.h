// The failure of one send: the library's text plus what the retry and error mapping need to know.
#pragma once

#include <memory>
#include <string>

#include "tools/errs/errs.h"

namespace pc::transport {

class SendError final : public errs::ErrorBase {
 public:
  struct Facts {
    bool timeout = false;   // a time limit or the call's deadline ended the request
    bool canceled = false;  // the call's stop token ended the request
    bool written = false;   // some of the request may have reached the server
  };
  SendError(std::string text, Facts facts, errs::Error cause = nullptr)
      : text_(std::move(text)), facts_(facts), cause_(std::move(cause)) {}

  std::string Text() const override { return text_; }
  errs::Error Unwrap() const override { return cause_; }
  const Facts& facts() const { return facts_; }

 private:
  std::string text_;
  Facts facts_;
  errs::Error cause_;
};

inline errs::Error NewSendError(std::string text, SendError::Facts facts, errs::Error cause = nullptr) {
  return std::make_shared<const SendError>(std::move(text), facts, std::move(cause));
}

}  // namespace pc::transport
