// Records in the log form of their JSON text, written without encoding and decoding the text.
#pragma once

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/logutil/log_form_writer.h"
#include "pkg/db/model_struct/field.h"
#include "pkg/db/sqlite/model.h"

namespace pc::model_struct {

// What logutil::SanitizePayload gives the ToJson text of `rows` (a JSON array), byte for byte.
template <class T>
std::string LogFormOf(const sqlite::Model<T>& m, const std::vector<T>& rows) {
  // The decoded form sorts each record's members by key.
  std::vector<size_t> order(m.fields.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::erase_if(order, [&](size_t i) { return m.fields[i].jsonKey.empty(); });
  std::ranges::sort(order, {}, [&](size_t i) -> const std::string& { return m.fields[i].jsonKey; });

  logutil::LogFormWriter w;
  w.BeginArray();
  for (const T& row : rows) {
    if (w.Full()) break;
    w.BeginObject();
    for (size_t i : order) {
      const auto& f = m.fields[i];
      if (f.jsonOmitEmpty && sqlite::IsZero(f, row)) continue;
      WriteFieldOf<nlohmann::json>(w, f, row);
    }
    w.EndObject();
  }
  w.EndArray();
  return w.Take();
}

}  // namespace pc::model_struct
