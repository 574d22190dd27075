// Records in the log form of their JSON text, written without encoding and decoding the text.
#pragma once

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/logutil/log_form_writer.h"
#include "pkg/db/sqlite/model.h"
#include "tools/jsonx/tree_parse.h"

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
      std::visit(
          [&](const auto& mem) {
            using M = std::decay_t<decltype(mem)>;
            if constexpr (std::is_same_v<M, sqlite::CustomField<T>>) {
              auto v = mem.get(row);
              if (auto b = std::get_if<sqlite::Blob>(&v)) {
                w.Key(f.jsonKey);
                w.Json(jsonx::ParseTree<nlohmann::json>(b->bytes));
              }
            } else {
              using V = std::remove_cvref_t<decltype(row.*mem)>;
              w.Key(f.jsonKey);
              if constexpr (std::is_same_v<V, std::string>) {
                w.String(row.*mem);
              } else if constexpr (std::is_same_v<V, bool>) {
                w.Bool(row.*mem);
              } else if constexpr (std::is_same_v<V, uint64_t>) {
                w.Uint(row.*mem);
              } else {
                w.Int(row.*mem);
              }
            }
          },
          f.ref);
    }
    w.EndObject();
  }
  w.EndArray();
  return w.Take();
}

}  // namespace pc::model_struct
