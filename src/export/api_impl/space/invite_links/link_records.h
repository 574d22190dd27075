// The host parameter records of the invite-code and link calls (`nodeId` is accepted and never
// used: requests name the instance's selected node).
#pragma once

#include <string>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::invite_links {

struct FrdQrCodeParams {
  std::string nodeId;
  std::string spaceId;
  PC_JSONX_FIELDS(FrdQrCodeParams, PC_JX(nodeId), PC_JX(spaceId))
};

struct RecognizeContentParam {
  std::string content;
  std::string uiPointId;
  PC_JSONX_FIELDS(RecognizeContentParam, PC_JX(content), PC_JX(uiPointId))
};

struct TransferURLParam {
  std::string url;
  PC_JSONX_FIELDS(TransferURLParam, PC_JX(url))
};

// How the host opens a link.
struct TransferURLAnswer {
  std::string url;
  bool needLogin = false;
  bool openExternal = false;
  PC_JSONX_FIELDS(TransferURLAnswer, PC_JX(url), PC_JX(needLogin), PC_JX(openExternal))
};

}  // namespace pc::api_impl::invite_links
