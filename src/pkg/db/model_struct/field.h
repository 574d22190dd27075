// Shorthands for declaring a model's fields, and the JSON form every model shares.
#pragma once

#include <nlohmann/json.hpp>

#include "pkg/db/model_struct/string_array.h"
#include "pkg/db/sqlite/model.h"
#include "tools/jsonx/tree_parse.h"
#include "tools/jsonx/writer.h"

namespace pc::model_struct {

struct Col {
  Col(std::string n, std::string t, bool pk = false, std::string def = {})
      : name(std::move(n)), type(std::move(t)), primary(pk), defaultValue(std::move(def)) {}
  std::string name;
  std::string type;
  bool primary = false;
  std::string defaultValue;
};

template <class T, class M>
sqlite::Field<T> F(Col c, M T::*member, std::string json, bool omitEmpty = false) {
  return sqlite::Field<T>{sqlite::ColumnDef{c.name, c.type, c.primary, c.defaultValue}, sqlite::FieldRef<T>(member),
                          std::move(json), omitEmpty};
}

// A list column read as NULL holds no list: rows written by other versions may leave it NULL, and
// such a row must still be readable.
template <class T>
sqlite::Field<T> F(Col c, StringArray T::*member, std::string json) {
  sqlite::CustomField<T> custom{
      [member](const T& row) { return (row.*member).ToValue(); },
      [member](T& row, const sqlite::Row& r, int i) -> errs::Error {
        if (r.IsNull(i)) {
          (row.*member).list.reset();
          return nullptr;
        }
        return (row.*member).FromColumn(r, i);
      },
      [member](const T& row) { return !(row.*member).list.has_value(); },
  };
  return sqlite::Field<T>{sqlite::ColumnDef{c.name, c.type, c.primary, c.defaultValue}, sqlite::FieldRef<T>(custom),
                          std::move(json), false};
}

// The record as a JSON object, keys in field order; fields without a JSON key are left out.
template <class T>
nlohmann::ordered_json ToJson(const sqlite::Model<T>& m, const T& row) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& f : m.fields) {
    if (f.jsonKey.empty() || (f.jsonOmitEmpty && sqlite::IsZero(f, row))) continue;
    std::visit(
        [&](const auto& mem) {
          using M = std::decay_t<decltype(mem)>;
          if constexpr (std::is_same_v<M, sqlite::CustomField<T>>) {
            auto v = mem.get(row);
            if (auto b = std::get_if<sqlite::Blob>(&v)) j[f.jsonKey] = jsonx::ParseTree<nlohmann::ordered_json>(b->bytes);
          } else {
            j[f.jsonKey] = row.*mem;
          }
        },
        f.ref);
  }
  return j;
}

// Writes one field of `row` as a key and its value into `w` (a writer with Key, String, Bool, Uint,
// Int and Json); a custom field without a stored value writes nothing. `Tree` is the JSON type a
// custom field's stored text is read into, which decides the order of its members.
template <class Tree, class W, class T>
void WriteFieldOf(W& w, const sqlite::Field<T>& f, const T& row) {
  std::visit(
      [&](const auto& mem) {
        using M = std::decay_t<decltype(mem)>;
        if constexpr (std::is_same_v<M, sqlite::CustomField<T>>) {
          auto v = mem.get(row);
          if (auto b = std::get_if<sqlite::Blob>(&v)) {
            w.Key(f.jsonKey);
            w.Json(jsonx::ParseTree<Tree>(b->bytes));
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

// The record's ToJson text written straight into `w`: the same keys, order and values, without
// building the tree first (rows are encoded for every conversation report). Keys are unique per model.
template <class T>
void WriteJson(jsonx::Writer& w, const sqlite::Model<T>& m, const T& row) {
  w.BeginObject();
  for (const auto& f : m.fields) {
    if (f.jsonKey.empty() || (f.jsonOmitEmpty && sqlite::IsZero(f, row))) continue;
    WriteFieldOf<nlohmann::ordered_json>(w, f, row);
  }
  w.EndObject();
}

// Reads the keys it knows; other keys are ignored and missing ones keep their value.
template <class T>
void FromJson(const sqlite::Model<T>& m, const nlohmann::json& j, T& row) {
  if (!j.is_object()) return;
  for (const auto& f : m.fields) {
    if (f.jsonKey.empty()) continue;
    auto it = j.find(f.jsonKey);
    if (it == j.end() || it->is_null()) continue;
    std::visit(
        [&](const auto& mem) {
          using M = std::decay_t<decltype(mem)>;
          if constexpr (!std::is_same_v<M, sqlite::CustomField<T>>) {
            using V = std::remove_reference_t<decltype(row.*mem)>;
            if constexpr (std::is_same_v<V, std::string>) {
              if (it->is_string()) row.*mem = it->template get<std::string>();
            } else if constexpr (std::is_same_v<V, bool>) {
              if (it->is_boolean()) row.*mem = it->template get<bool>();
            } else {
              if (it->is_number()) row.*mem = it->template get<V>();
            }
          }
        },
        f.ref);
  }
}

}  // namespace pc::model_struct
