/*
 * Holds three separate sets of message bodies and forwards the matching Core methods to them, or
 * to DefaultCore where an entry is empty. The send and transfer sets are replaced whole by their
 * setters, while the operation set is changed one entry at a time. Each call looks its body up
 * anew, so an install takes effect from the next call.
 */
#include "export/api_impl/core/instance/message_calls.h"

#include <mutex>
#include <utility>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

void SetMessageCalls(MessageCalls calls) { InstalledCalls<MessageCalls>::Set(std::move(calls)); }

void Core::MsgSend(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) {
  // `fn` is taken from a copy of the set, so the holder's lock is already free when the body runs,
  // and a long send does not block installs or other calls.
  if (auto fn = InstalledCalls<MessageCalls>::Get().msgSend) return fn(*this, params, operationId, std::move(callback));
  DefaultCore::MsgSend(params, operationId, std::move(callback));
}

// Replaces all four entries: one left empty in `calls` returns to its default answer.
void SetTransferCalls(TransferCalls calls) { InstalledCalls<TransferCalls>::Set(std::move(calls)); }

#define PC_TRANSFER_CALL(Method, field)                                                                     \
  void Core::Method(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) { \
    if (auto fn = InstalledCalls<TransferCalls>::Get().field) return fn(*this, params, operationId, std::move(callback)); \
    DefaultCore::Method(params, operationId, std::move(callback));                                         \
  }

PC_TRANSFER_CALL(MsgDownloadElem, msgDownloadElem)
PC_TRANSFER_CALL(MsgCopyFile, msgCopyFile)
PC_TRANSFER_CALL(MsgCancelDownload, msgCancelDownload)
PC_TRANSFER_CALL(MsgCancelUpload, msgCancelUpload)

#undef PC_TRANSFER_CALL

void SetMessageOpCall(MessageOpCalls::Async MessageOpCalls::* call, MessageOpCalls::Async body) {
  // Read-modify-write of the whole set: one install at a time.
  static std::mutex mu;
  // Covers the read as well as the write; otherwise two installs starting from the same set would
  // keep only the later one's body.
  std::lock_guard lock(mu);
  MessageOpCalls calls = InstalledCalls<MessageOpCalls>::Get();
  calls.*call = std::move(body);
  InstalledCalls<MessageOpCalls>::Set(std::move(calls));
}

#define PC_MSG_OP_CALL_FORWARD(name)                                                                       \
  void Core::name(const std::string& params, const std::string& operationId, api_intf::RltCallbackPtr callback) { \
    if (auto fn = InstalledCalls<MessageOpCalls>::Get().name) return fn(*this, params, operationId, std::move(callback)); \
    DefaultCore::name(params, operationId, std::move(callback));                                           \
  }
PC_MSG_OP_CALL_NAMES(PC_MSG_OP_CALL_FORWARD)
#undef PC_MSG_OP_CALL_FORWARD

}  // namespace pc::api_impl::core
