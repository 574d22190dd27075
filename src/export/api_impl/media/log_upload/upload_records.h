// The host's parameters and answer of the avatar upload; the diagnostics upload answers the same
// record with only the address.
#pragma once

#include <string>

#include "compat/vymodel/ids.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::log_upload_service {

struct uploadAvatarParam {
  std::string path;
  PC_JSONX_FIELDS(uploadAvatarParam, PC_JX(path))
};

struct uploadAvatarResult {
  std::string FileUrl;
  vymodel::AvatarRef Avatar;
  PC_JSONX_FIELDS(uploadAvatarResult, jsonx::F("fileUrl", &Self::FileUrl), jsonx::F("avatar", &Self::Avatar))
};

}  // namespace pc::api_impl::log_upload_service
