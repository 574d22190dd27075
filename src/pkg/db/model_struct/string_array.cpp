/*
 * Turns an optional list of strings into a JSON blob for a column and back. No list and an empty
 * list stay distinct both ways, as "null" and "[]". FromColumn checks that the column holds a
 * blob, then leaves the decoding to FromBytes.
 */
#include "pkg/db/model_struct/string_array.h"
#include "tools/jsonx/tree_parse.h"

#include <nlohmann/json.hpp>

namespace pc::model_struct {

sqlite::Value StringArray::ToValue() const {
  if (!list) return sqlite::Blob{"null"};
  // With `replace`, invalid UTF-8 becomes U+FFFD; the default handler would throw.
  return sqlite::Blob{nlohmann::json(*list).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

errs::Error StringArray::FromBytes(const std::string& bytes) {
  auto j = jsonx::ParseTree<nlohmann::json>(bytes);
  if (j.is_discarded()) return errs::New("invalid JSON in string array");
  if (j.is_null()) {
    list.reset();
    return nullptr;
  }
  if (!j.is_array()) return errs::New("json: cannot unmarshal into a list of strings");
  // Collected aside, so a bad element leaves `list` unchanged.
  std::vector<std::string> out;
  for (const auto& e : j) {
    if (!e.is_string()) return errs::New("json: cannot unmarshal into a list of strings");
    out.push_back(e.get<std::string>());
  }
  list = std::move(out);
  return nullptr;
}

errs::Error StringArray::FromColumn(const sqlite::Row& r, int i) {
  if (!r.IsBlob(i)) return errs::NewWrapped("type assertion to []byte failed");
  return FromBytes(r.Bytes(i));
}

}  // namespace pc::model_struct
