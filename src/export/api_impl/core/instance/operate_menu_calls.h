// The two context-menu questions (which entries a conversation's and a message's menu offer) are
// answered in the conversation and message areas above this package; each installs its own body
// when the library loads, so neither installer replaces the other's. Until then the calls keep
// their default answers.
#pragma once

#include <string>

namespace pc::api_impl::core {

class Core;

using OperateMenuSync = std::string (*)(Core& core, const std::string& params, const std::string& tId);

struct ConvOperateMenuCall {
  OperateMenuSync body = nullptr;
};
void SetConvOperateMenuCall(OperateMenuSync body);

struct MsgOperateMenuCall {
  OperateMenuSync body = nullptr;
};
void SetMsgOperateMenuCall(OperateMenuSync body);

}  // namespace pc::api_impl::core
