/*
 * Turns the upload check into an error: null lets the message go on, kNotImplemented stops it.
 */
#include "export/api_impl/msg_send/media_awaiting_upload.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/msg_upload/upload_needs.h"

namespace pc::api_impl::msg_send {

errs::Error refuseMediaAwaitingUpload(const vymodel::Message& msg) {
  if (!msg_upload::messageNeedsPlatformUpload(msg)) return nullptr;
  return errcode::New(errcode::kNotImplemented);
}

}  // namespace pc::api_impl::msg_send
