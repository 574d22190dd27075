/*
 * Stores each conversation's settings as one JSON text in the key-value store. A patch loads,
 * changes and rewrites the whole object, so two patches running without the record's lock could
 * lose each other's keys. Loading turns failures into an empty object, while saving returns its
 * error.
 */
#include "export/api_impl/conv/ext/conv_ext_record.h"

#include "compat/errcode/errcode.h"
#include "compat/kv/kv.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::conv_ext {
namespace {

nlohmann::json objectOrEmpty(const std::expected<std::string, errs::Error>& bytes) {
  if (!bytes) return nlohmann::json::object();
  auto decoded = jsonx::ParseTree<nlohmann::json>(*bytes);
  if (!decoded.is_object()) return nlohmann::json::object();
  return decoded;
}

}  // namespace

std::string ConvExtRecordId::storedKey() const { return nodeId + "/" + accountId + "/" + engineConvId; }

ConvExtRecordId convExtRecordIdOf(const core::CoreInstance* inst, std::string_view engineConvId) {
  ConvExtRecordId id;
  id.engineConvId = text::Trimmed(engineConvId);
  if (inst) {
    id.nodeId = text::Trimmed(inst->selectNodeId());
    id.accountId = text::Trimmed(inst->selectAccountId());
  }
  return id;
}

nlohmann::json loadConvExtConfig(const ConvExtRecordId& id) {
  if (id.blank()) return nlohmann::json::object();
  auto bytes = kv::GetBytes(kv::kScopeConvExt, id.storedKey());
  // Only "not found" leads to the older key; another store error must not bring back old values.
  // Once a patch has saved the merged object under the new key, the older one is no longer read.
  if (!bytes && kv::IsNotFound(bytes.error())) bytes = kv::GetBytes(kv::kScopeConvExt, id.engineConvId);
  return objectOrEmpty(bytes);
}

errs::Error saveConvExtConfig(const ConvExtRecordId& id, const nlohmann::json* object) {
  if (id.blank()) return errcode::New(errcode::kConvGone);
  const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json& value = object && object->is_object() ? *object : empty;
  // Invalid UTF-8 is replaced in the output; the default handler would throw.
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return kv::PutBytes(kv::kScopeConvExt, id.storedKey(), text);
}

std::pair<nlohmann::json, errs::Error> patchConvExtConfig(const ConvExtRecordId& id, const nlohmann::json& patch) {
  nlohmann::json merged = loadConvExtConfig(id);
  if (patch.is_object()) {
    // Replaces top-level keys whole: nested objects are not merged, and a null is stored rather
    // than removing the key.
    for (auto it = patch.begin(); it != patch.end(); ++it) merged[it.key()] = it.value();
  }
  errs::Error err = saveConvExtConfig(id, &merged);
  return {std::move(merged), std::move(err)};
}

}  // namespace pc::api_impl::conv_ext
