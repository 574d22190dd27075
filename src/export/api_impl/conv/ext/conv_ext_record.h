// The extension record of one conversation: a small open JSON object of settings (mark-unread,
// auto-delete, banner, screenshot, translation) kept on this device in the shared key-value store.
//
// The record is named by the engine conversation id together with the node and the account: a
// group's engine id holds only the space and the group, so without them two accounts of the
// process would share one record. Records written before under the bare engine id are still read
// while the new name holds none.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::conv_ext {

struct ConvExtRecordId {
  std::string nodeId;
  std::string accountId;
  std::string engineConvId;  // trimmed; blank names no record

  bool blank() const { return engineConvId.empty(); }
  // "<node>/<account>/<engine id>": the key under the store's "conv_ext" scope.
  std::string storedKey() const;
};

// The record of the engine conversation id for the instance's selected node and account.
ConvExtRecordId convExtRecordIdOf(const core::CoreInstance* inst, std::string_view engineConvId);

// The record; an empty object when it is missing, unreadable or not an object, or the id is blank.
nlohmann::json loadConvExtConfig(const ConvExtRecordId& id);
// Writes the whole object (none: an empty one); 50120 for a blank id, else the store's error.
errs::Error saveConvExtConfig(const ConvExtRecordId& id, const nlohmann::json* object);
// Loads, overwrites the keys the patch carries, keeps every other and saves: the merged object and
// the save's error. The caller holds the record's lock around it.
std::pair<nlohmann::json, errs::Error> patchConvExtConfig(const ConvExtRecordId& id, const nlohmann::json& patch);

}  // namespace pc::api_impl::conv_ext
