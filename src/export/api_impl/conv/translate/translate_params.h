// The host parameter records of the translation settings calls.
#pragma once

#include <cstdint>
#include <string>

#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::conv_translate {

// Records decoded from the host's JSON for the switch and language selection calls. After
// decoding, the node is replaced by the selected one and the type is settled from the conversation
// id, so later steps do not see those two as sent.
struct SetTranslateSwitchParam {
  std::string nodeId;
  std::string spaceId;
  int32_t convType = 0;
  std::string convId;
  bool isEnable = false;
  std::string myLang;
  // Used only when receive translation is switched off; otherwise it is ignored.
  std::string actTypeStr;
  PC_JSONX_FIELDS(SetTranslateSwitchParam, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convType), PC_JX(convId),
                  PC_JX(isEnable), PC_JX(myLang, jsonx::kOpt), PC_JX(actTypeStr, jsonx::kOpt))
};

struct SetTranslateLangSelectParam {
  std::string nodeId;
  std::string spaceId;
  int32_t convType = 0;
  std::string convId;
  // Blank text makes the call pick a language itself.
  std::string myLang;
  PC_JSONX_FIELDS(SetTranslateLangSelectParam, PC_JX(nodeId), PC_JX(spaceId, jsonx::kOpt), PC_JX(convType),
                  PC_JX(convId), PC_JX(myLang, jsonx::kOpt))
};

}  // namespace pc::api_impl::conv_translate
