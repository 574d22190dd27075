// JSON helpers over nlohmann::json conversions of engine records.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pkg/utils/wrap.h"
#include "tools/errs/errs.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::utils {

// The JSON text of a value that always encodes; "null" if it ever fails.
template <class T>
std::string StructToJsonString(const T& value);
template <class T>
std::string StructToJsonString(const std::optional<T>& value) {
  return value ? StructToJsonString(*value) : "null";
}
template <class T>
std::string StructToJsonString(const T& value) {
  try {
    return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "null";
  }
}

// "[]" for a list without elements (an absent list too), else StructToJsonString.
template <class T>
std::string StructToJsonStringDefault(const std::vector<T>& list) {
  return list.empty() ? "[]" : StructToJsonString(list);
}
template <class T>
std::string StructToJsonStringDefault(const std::optional<std::vector<T>>& list) {
  return (!list || list->empty()) ? "[]" : StructToJsonString(*list);
}
template <class T>
std::string StructToJsonStringDefault(const T& value) {
  return StructToJsonString(value);
}

// Decodes `text` into `target` (which may be partly filled on failure); the failure is wrapped
// with "json Unmarshal failed".
template <class T>
errs::Error JsonStringToStruct(std::string_view text, T& target,
                               std::source_location loc = std::source_location::current()) {
  auto parsed = jsonx::ReadTree(text);
  if (!parsed) return Wrap(parsed.error(), "json Unmarshal failed", loc);
  try {
    parsed->get_to(target);
    return nullptr;
  } catch (const std::exception& e) {
    return Wrap(errs::New(e.what()), "json Unmarshal failed", loc);
  }
}

// Decodes the content as a notification element ({"detail": text}) and then its detail into
// `target`; the first failure is returned.
template <class T>
errs::Error UnmarshalNotificationElem(std::string_view content, T& target,
                                      std::source_location loc = std::source_location::current()) {
  struct Elem {
    std::string detail;
  };
  std::string detail;
  auto parsed = jsonx::ReadTree(content);
  if (!parsed) return Wrap(parsed.error(), "json Unmarshal failed", loc);
  try {
    const nlohmann::json& j = *parsed;
    if (!j.is_object()) throw std::runtime_error("notification element is not an object");
    if (auto it = j.find("detail"); it != j.end() && !it->is_null()) detail = it->get<std::string>();
  } catch (const std::exception& e) {
    return Wrap(errs::New(e.what()), "json Unmarshal failed", loc);
  }
  return JsonStringToStruct(detail, target, loc);
}

}  // namespace pc::utils
