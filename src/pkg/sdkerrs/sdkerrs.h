// The engine's shared coded errors. Local failures wrap them with WrapMsg so that code and
// message stay and the failed step lands in the detail.
#pragma once

#include "tools/errs/errs.h"

namespace pc::sdkerrs {

const errs::CodeErrorPtr& ErrNetwork();             // 10000 "Network error"
const errs::CodeErrorPtr& ErrNetworkTimeOut();      // 10001 "Network timeout error"
const errs::CodeErrorPtr& ErrArgs();                // 10002 "Invalid input arguments"
const errs::CodeErrorPtr& ErrCtxDeadline();         // 10003 "Context deadline exceeded"
const errs::CodeErrorPtr& ErrInternal();            // 10006 "Internal SDK error"
const errs::CodeErrorPtr& ErrLoginOut();            // 10101 "User has logged out"
const errs::CodeErrorPtr& ErrLoginRepeat();         // 10102 "User has logged in repeatedly"
const errs::CodeErrorPtr& ErrMsgDecompression();    // 10201 "Message decompression failed"
const errs::CodeErrorPtr& ErrMsgDecodeBinaryWs();   // 10202 "Message binary WebSocket decoding failed"
const errs::CodeErrorPtr& ErrMsgBinaryTypeNotSupport();   // 10203 "Message type not supported"
const errs::CodeErrorPtr& ErrMsgRepeated();         // 10204 "Only failed messages can be resent"
const errs::CodeErrorPtr& ErrMsgContentTypeNotSupport();  // 10205 "Message content type not supported"
const errs::CodeErrorPtr& ErrGroupType();           // 10401 "Invalid group type"

}  // namespace pc::sdkerrs
