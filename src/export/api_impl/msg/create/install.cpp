/*
 * Connects this package to its two users: the core gets a table of function pointers for the
 * synchronous calls, and the engine runtime gets a lookup of stored messages. Until it has run,
 * neither reaches the functions named here.
 */
#include "export/api_impl/msg/create/install.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/instance/message_sync_calls.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/msg/create/create_calls.h"
#include "export/api_impl/msg/create/local_lookup.h"
#include "export/api_impl/msg/text/split_text.h"

namespace pc::api_impl::msg_create {

void Install() {
  // The table is filled completely before it is handed over in one step; a new synchronous call
  // needs its own line here.
  core::MessageSyncCalls calls;
  calls.msgCreateText = &MsgCreateTextSync;
  calls.msgCreateReference = &MsgCreateReferenceSync;
  calls.msgCreateImage = &MsgCreateImageSync;
  calls.msgCreateVideo = &MsgCreateVideoSync;
  calls.msgCreateSound = &MsgCreateSoundSync;
  calls.msgCreateFile = &MsgCreateFileSync;
  calls.msgCreateFolder = &MsgCreateFolderSync;
  calls.msgCreateLocation = &MsgCreateLocationSync;
  calls.msgCreateForward = &MsgCreateForwardSync;
  calls.msgSplitMsgText = &msg_text::MsgSplitMsgTextSync;
  calls.msgGetMaxSplitTextLen = &msg_text::MsgGetMaxSplitTextLenSync;
  core::SetMessageSyncCalls(calls);

  // The runtime's notices treat a message the host never sees like a missing one.
  engine_runtime::installNeighbour(
      &engine_runtime::NeighbourSeams::lookupLocalMessage,
      std::function<std::expected<vymodel::Message, errs::Error>(core::CoreInstance&, const std::string&, int32_t,
                                                                 const std::string&, const std::string&)>(
          [](core::CoreInstance& inst, const std::string& nodeId, int32_t convType, const std::string& convId,
             const std::string& msgId) -> std::expected<vymodel::Message, errs::Error> {
            // The lookup has three outcomes: an error is passed on, a hidden message becomes
            // kMsgGone, and a visible one is moved out. The runtime therefore gets either a
            // message or an error and needs no third case.
            auto found = lookupLocalMessage(&inst, nodeId, convType, convId, msgId);
            if (!found) return std::unexpected(found.error());
            if (!*found) return std::unexpected(errcode::New(errcode::kMsgGone));
            return std::move(**found);
          }));
}

}  // namespace pc::api_impl::msg_create
