/*
 * Answers synchronous Core methods from two process-wide sets of function pointers, one for the
 * message calls and one for the progress calls. A method copies its set, calls the pointer it
 * finds there and returns that string; with a null pointer it returns what DefaultCore answers.
 * Both setters replace their whole set, but neither touches the other.
 */
#include "export/api_impl/core/instance/message_sync_calls.h"

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/installed_calls.h"

namespace pc::api_impl::core {

// An entry left null in `calls` clears a body installed before, so an installer must pass all its
// bodies at once.
void SetMessageSyncCalls(const MessageSyncCalls& calls) { InstalledCalls<MessageSyncCalls>::Set(calls); }

// The entries are plain function pointers, so they carry no state of their own; a body works from
// the Core and the two strings it is given.
#define PC_MESSAGE_CALL_SYNC(Method, field)                                                    \
  std::string Core::Method(const std::string& params, const std::string& operationId) {        \
    if (auto fn = InstalledCalls<MessageSyncCalls>::Get().field) return fn(*this, params, operationId); \
    return DefaultCore::Method(params, operationId);                                           \
  }

PC_MESSAGE_CALL_SYNC(MsgCreateTextSync, msgCreateText)
PC_MESSAGE_CALL_SYNC(MsgCreateReferenceSync, msgCreateReference)
PC_MESSAGE_CALL_SYNC(MsgCreateImageSync, msgCreateImage)
PC_MESSAGE_CALL_SYNC(MsgCreateVideoSync, msgCreateVideo)
PC_MESSAGE_CALL_SYNC(MsgCreateSoundSync, msgCreateSound)
PC_MESSAGE_CALL_SYNC(MsgCreateFileSync, msgCreateFile)
PC_MESSAGE_CALL_SYNC(MsgCreateFolderSync, msgCreateFolder)
PC_MESSAGE_CALL_SYNC(MsgCreateLocationSync, msgCreateLocation)
PC_MESSAGE_CALL_SYNC(MsgCreateForwardSync, msgCreateForward)
PC_MESSAGE_CALL_SYNC(MsgSplitMsgTextSync, msgSplitMsgText)
PC_MESSAGE_CALL_SYNC(MsgGetMaxSplitTextLenSync, msgGetMaxSplitTextLen)

#undef PC_MESSAGE_CALL_SYNC

void SetProgressSyncCalls(const ProgressSyncCalls& calls) { InstalledCalls<ProgressSyncCalls>::Set(calls); }

// Same steps as above on the other set, so progress bodies can be installed without the message
// bodies being there.
#define PC_PROGRESS_CALL_SYNC(Method, field)                                                    \
  std::string Core::Method(const std::string& params, const std::string& operationId) {         \
    if (auto fn = InstalledCalls<ProgressSyncCalls>::Get().field) return fn(*this, params, operationId); \
    return DefaultCore::Method(params, operationId);                                            \
  }

PC_PROGRESS_CALL_SYNC(MsgGetUploadProgressSync, msgGetUploadProgress)
PC_PROGRESS_CALL_SYNC(MsgGetDownLoadProgressSync, msgGetDownLoadProgress)
PC_PROGRESS_CALL_SYNC(MsgGetIsSavingAsSync, msgGetIsSavingAs)

#undef PC_PROGRESS_CALL_SYNC

}  // namespace pc::api_impl::core
