// The table definitions the opening sequence brings in line, in the order of a fresh file.
#pragma once

#include <vector>

#include "pkg/db/sqlite/table_def.h"

namespace pc::model_struct {

const std::vector<const sqlite::TableDef*>& ModelTables();

}  // namespace pc::model_struct
