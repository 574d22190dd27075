// A list of texts kept in one column as the JSON array of the texts (bytes).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/db/sqlite/conn.h"

namespace pc::model_struct {

struct StringArray {
  std::optional<std::vector<std::string>> list;  // no list: written as "null"

  StringArray() = default;
  StringArray(std::vector<std::string> v) : list(std::move(v)) {}
  bool operator==(const StringArray&) const = default;

  // The column value: the JSON text as bytes ("null" without a list, "[]" for an empty one).
  sqlite::Value ToValue() const;
  // Only a byte value is accepted; NULL and other kinds fail with "type assertion to []byte failed".
  errs::Error FromColumn(const sqlite::Row& r, int i);
  errs::Error FromBytes(const std::string& bytes);
};

}  // namespace pc::model_struct
