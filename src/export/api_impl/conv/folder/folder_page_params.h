// The host's parameters of a folder page load and of a page action.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "compat/vymodel/ids.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::conv_folder {

struct folderConvListPageLoadParam {
  std::string nodeId;
  std::string folderId;
  std::string spaceId;
  // An offset or limit left out reads the same as a 0 sent by the host.
  int32_t offset = 0;
  int32_t limit = 0;
  // A member must be listed here as well to take part in the JSON form.
  PC_JSONX_FIELDS(folderConvListPageLoadParam, PC_JX(nodeId), PC_JX(folderId), PC_JX(spaceId), PC_JX(offset),
                  PC_JX(limit))
};

struct folderConvListPageActionParam {
  std::string nodeId;
  std::string spaceId;
  std::string folderId;
  std::string actionType;
  std::string action;
  // Empty when the action names no conversation, which keeps that apart from one with blank
  // fields.
  std::optional<vymodel::ConvUniqueModel> convUnique;
  PC_JSONX_FIELDS(folderConvListPageActionParam, PC_JX(nodeId), PC_JX(spaceId), PC_JX(folderId), PC_JX(actionType),
                  PC_JX(action), PC_JX(convUnique, jsonx::kOpt))
};

// The recorded page action under scope "conv_folder_page".
struct convFolderPageState {
  // Holds neither the space nor the action text of the parameters; its key is built from user,
  // node and folder.
  std::string nodeId;
  std::string folderId;
  std::string actionType;
  std::optional<vymodel::ConvUniqueModel> lastConv;
  int64_t updatedAtMs = 0;
  PC_JSONX_FIELDS(convFolderPageState, PC_JX(nodeId), PC_JX(folderId), PC_JX(actionType),
                  PC_JX(lastConv, jsonx::kOpt), PC_JX(updatedAtMs))
};

}  // namespace pc::api_impl::conv_folder
