// Clearing a conversation's messages, and the listing of a folder the user is about to send.
#include <algorithm>
#include <cctype>

#include "compat/errcode/errcode.h"
#include "compat/vymodel/conversation.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/media/folder_zip/folder_zip.h"
#include "export/api_impl/msg/ops/call_frame.h"
#include "export/api_impl/msg/ops/msg_ops.h"
#include "export/api_impl/msg/ops/msg_ops_params.h"
#include "export/api_model/unknown_reason.h"
#include "tools/jsonx/jsonx.h"
#include "tools/text/text.h"

namespace pc::api_impl::msg_ops {
namespace {

CallAnswer cleanConversation(const MsgCall& call) {
  auto p = decodeParams<vymodel::CleanLocalConvParam>(call);
  if (!p) return std::unexpected(p.error());
  // Checked before the engine is asked for, so a blank id answers kConvGone even when no engine is
  // ready.
  if (text::IsBlank(p->convId)) return std::unexpected(errcode::New(errcode::kConvGone));
  auto conv = engineOf(call);
  if (!conv) return std::unexpected(conv.error());
  const auto ctx = guard::instCtx(&call.inst, call.tId);
  // A clear of this device only must not empty the history on the user's other devices.
  errs::Error err = isLocalOnlyClean(p->isLocal) ? (*conv)->ClearConversationLocalOnly(ctx, p->convType, p->convId)
                                                 : (*conv)->ClearConversationAndDeleteAllMsg(ctx, p->convType, p->convId);
  // The log gets the engine's error as it came; the host gets it after withUnknownReason.
  if (err) {
    logCallError(call, "MsgCleanLocalConv", err);
    return std::unexpected(api_model::withUnknownReason(err));
  }
  return std::string(kOkAnswer);
}

// Works from the folder path alone and never asks for the engine, so the listing does not depend
// on engineOf succeeding.
CallAnswer folderInfo(const MsgCall& call) {
  auto p = decodeParams<FolderParam>(call);
  if (!p) return std::unexpected(p.error());
  auto listing = folder_zip::listFolderInfo(p->folderPath);
  if (listing.err) return std::unexpected(listing.err);
  return jsonx::Write(listing.info);
}

}  // namespace

// Trims first and lowers afterwards, so " TRUE " becomes "true" and counts as local only. Empty
// text, "0" or "yes" give false, which sends cleanConversation down the branch that deletes all
// messages.
bool isLocalOnlyClean(std::string_view isLocal) {
  std::string v = text::Trimmed(isLocal);
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char holding a non-ASCII byte can be.
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return v == "1" || v == "true";
}

void MsgCleanLocalConv(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  runMsgCall(c, "MsgCleanLocalConv", CallSpace::kRequired, params, tId, std::move(cb), &cleanConversation);
}

void MsgFolderInfo(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb) {
  // The space is optional because folderInfo uses none itself; one named in the parameters is
  // still bound.
  runMsgCall(c, "MsgFolderInfo", CallSpace::kOptional, params, tId, std::move(cb), &folderInfo);
}

}  // namespace pc::api_impl::msg_ops
