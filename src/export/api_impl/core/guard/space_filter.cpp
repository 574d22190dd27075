/*
 * Decides from the calling task's bound space, or from an event's name and JSON payload, whether
 * the event concerns the shown space or is about memos only. Payloads are judged strictly: one
 * that cannot be read as expected counts as not about memos.
 */
#include "export/api_impl/core/guard/space_filter.h"

#include <nlohmann/json.hpp>

#include "pkg/ccontext/notify_space.h"
#include "pkg/ccontext/trim.h"
#include "pkg/constant/constant.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::guard {
namespace {

std::optional<nlohmann::json> payloadObject(std::string_view payload) {
  const std::string trimmed = ccontext::TrimSpace(payload);
  // Testing the first character turns away arrays, plain values and null before any parsing.
  if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
  auto j = jsonx::ParseTree<nlohmann::json>(trimmed);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

bool isMemosConvType(const nlohmann::json& obj) {
  auto it = obj.find("convType");
  // The kind is tested before get, so a text such as "200" is no match instead of an exception.
  return it != obj.end() && it->is_number_integer() && it->get<int64_t>() == constant::MemosChatType;
}

}  // namespace

bool notifyTargetsCurrentSpace(const core::CoreInstance* inst) {
  const std::string bound = ccontext::NotifySpaceOfG();
  if (bound.empty() || inst == nullptr) return true;
  return bound == inst->uiSpaceId();
}

bool crossSpaceMemosListenerPayload(std::string_view name, std::string_view payload) {
  if (name == "OnMessageChanged") {
    auto obj = payloadObject(payload);
    return obj && isMemosConvType(*obj);
  }
  if (name == "OnFolderConvListChanged" || name == "OnFolderConvListDeleted") return folderPayloadMemosOnly(payload);
  return false;
}

bool folderPayloadMemosOnly(std::string_view payload) {
  auto obj = payloadObject(payload);
  if (!obj) return false;
  auto list = obj->find("convList");
  // An empty list is refused here, since the loop below would let it through as memos only.
  if (list == obj->end() || !list->is_array() || list->empty()) return false;
  for (const auto& item : *list) {
    if (!item.is_object() || !isMemosConvType(item)) return false;
  }
  return true;
}

}  // namespace pc::api_impl::guard
