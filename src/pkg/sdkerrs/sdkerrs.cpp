/*
 * Defines the accessors for the shared coded errors through one macro. Each builds its error on
 * the first call and hands out a reference to that same pointer from then on; the language makes
 * this first initialisation safe when several threads call at once.
 */
#include "pkg/sdkerrs/sdkerrs.h"

namespace pc::sdkerrs {

// Never destroyed: tasks still running while the process exits compare errors against them.
#define PC_SDK_ERROR(name, code, text)                                  \
  const errs::CodeErrorPtr& name() {                                    \
    static const auto* e = new errs::CodeErrorPtr(errs::NewCodeError(code, text)); \
    return *e;                                                           \
  }

// The header repeats these codes and texts in its comments, so change both together: ErrNetwork()
// carries 10000 and "Network error" in either place.
PC_SDK_ERROR(ErrNetwork, 10000, "Network error")
PC_SDK_ERROR(ErrNetworkTimeOut, 10001, "Network timeout error")
PC_SDK_ERROR(ErrArgs, 10002, "Invalid input arguments")
PC_SDK_ERROR(ErrCtxDeadline, 10003, "Context deadline exceeded")
PC_SDK_ERROR(ErrInternal, 10006, "Internal SDK error")
PC_SDK_ERROR(ErrLoginOut, 10101, "User has logged out")
PC_SDK_ERROR(ErrLoginRepeat, 10102, "User has logged in repeatedly")
PC_SDK_ERROR(ErrMsgDecompression, 10201, "Message decompression failed")
PC_SDK_ERROR(ErrMsgDecodeBinaryWs, 10202, "Message binary WebSocket decoding failed")
PC_SDK_ERROR(ErrMsgBinaryTypeNotSupport, 10203, "Message type not supported")
PC_SDK_ERROR(ErrMsgRepeated, 10204, "Only failed messages can be resent")
PC_SDK_ERROR(ErrMsgContentTypeNotSupport, 10205, "Message content type not supported")
PC_SDK_ERROR(ErrGroupType, 10401, "Invalid group type")

#undef PC_SDK_ERROR

}  // namespace pc::sdkerrs
